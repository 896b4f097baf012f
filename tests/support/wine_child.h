// Runs kestavon.exe under wine as a web server on Windows runs a CGI
// program, through the launcher (tests/support/windows_launch.cpp), which
// hands back the whole 32-bit exit code.
#pragma once

#include <string>

#include "tests/support/child_process.h"

/// What a run under wine may add to a child's options.
struct WineExtras {
  std::string hold;                      ///< a file held open without sharing while it runs
  std::string fault;                     ///< "access", "divide" or "recurse"; empty for none
  unsigned long long fault_address = 0;  ///< the function whose first instruction faults
};

/// The Windows path of the Linux path `path`, through wine's drive Z:.
std::string WindowsPath(const std::string& path);

/// Needs options.argv to be only the Linux path of a Windows program, and a
/// closed or reader-less handle only where the program's own standard
/// handles go. Runs it under wine with `options`' handles and current
/// directory; a closed handle is one the program starts without, and a pipe
/// without a reader is a Windows pipe. Leaves the program's exit code in
/// exit_code, 32 bits, or the launcher's when it could not start it. With
/// more in argv, as_nobody or before_exec it runs nothing, adds a test
/// failure and leaves exit_code -1.
ChildResult RunUnderWine(const ChildOptions& options, const WineExtras& extras = {});

/// Whether wine is installed; without it the tests under wine are skipped,
/// or fail under CI=true.
bool WineInstalled();
