// A run of the program as a web server runs a CGI program, held apart from
// the caller: no terminal, no handle and no environment of its own.
#pragma once

#include <cstddef>
#include <string>

#include "lines/result.h"

/// The most that is read of each of the program's standard output and
/// error: a page is six short lines.
constexpr size_t kProgramOutputLimit = 64 * 1024;

/// What a run of the program gave.
struct ProgramRun {
  int status = -1;  ///< the exit status, or -1
  int signal = 0;   ///< the signal that ended it, or 0
  std::string output, error;
  /// It wrote more than kProgramOutputLimit to one of them: what they hold
  /// is its beginning.
  bool cut = false;
  /// Why the run was ended before it ended by itself, though in time: it
  /// wrote more than kProgramOutputLimit, or left processes running when
  /// it ended. Empty when it was not.
  std::string ended_early;
};

/// Runs `program` from the directory `from` in a new session (so with no
/// controlling terminal) and process group, with standard input from
/// /dev/null, standard output and error to pipes and no other handle, every
/// signal at its default, and the environment of a CGI request for GET and
/// nothing else, for at most `seconds` seconds, reading at most
/// kProgramOutputLimit bytes of each pipe. When the program ends, when it
/// writes more, or when the time is up, every process of the run is killed:
/// the program and every process it started, wherever it went (this process
/// becomes their subreaper and stays one). With `own_namespace` this
/// process must be the first of a PID namespace of its own, and the run is
/// every other process in it. Fails with why it could not be run, or that
/// it did not end in time.
Result<ProgramRun> RunProgramFrom(const std::string& program, const std::string& from, int seconds,
                                  bool own_namespace);
