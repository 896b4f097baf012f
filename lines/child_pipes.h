// Reading what a child process writes to its standard output and error.
#pragma once

#include <string>

/// Milliseconds on a clock that only goes forward: the deadlines of a
/// child's run.
long long NowMilliseconds();

/// Reads the pipes `out_fd` and `err_fd` (either may be -1) into `out` and
/// `err` until both reach their end, or until `milliseconds` have passed
/// when it is not negative. Gives false when the time ran out or a read
/// failed; the bytes read so far are kept. Closes neither pipe.
bool ReadPipes(int out_fd, int err_fd, std::string& out, std::string& err, long long milliseconds);
