// Reading what a child process writes to its standard output and error.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

/// Milliseconds on a clock that only goes forward: the deadlines of a
/// child's run.
long long NowMilliseconds();

/// What bounds a reading of a child's pipes.
struct PipeBounds {
  long long deadline = -1;  ///< the NowMilliseconds() at which it stops, or -1 for none
  size_t limit = 0;         ///< the most bytes taken from each pipe
  /// Asked at least every 50 ms while the pipes are read, and at once when
  /// one of them ends: false stops the reading. None: nothing is asked.
  std::function<bool()> watch;
};

/// How a reading of a child's pipes ended.
enum class PipesEnd {
  kClosed,         ///< both pipes reached their end
  kTimeUp,         ///< the deadline passed
  kOutputTooLong,  ///< the first pipe held more than the limit
  kErrorTooLong,   ///< the second pipe held more than the limit
  kWatched,        ///< the watch said to stop
  kFailed,         ///< a read or a wait failed
};

/// Reads the pipes `out_fd` and `err_fd` (either may be -1) into `out` and
/// `err` until both reach their end, or until `bounds` stop it. Each
/// string grows by at most `bounds.limit` bytes: the first that its pipe
/// held; a pipe that held more ends the reading (kOutputTooLong,
/// kErrorTooLong). Closes neither pipe.
PipesEnd ReadPipes(int out_fd, int err_fd, std::string& out, std::string& err,
                   const PipeBounds& bounds);
