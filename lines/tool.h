// kestavon-lines: the subcommand a command line names.
#pragma once

#include <string>
#include <vector>

/// Runs the subcommand that `args` (the arguments after the program's name)
/// name, and returns the exit status.
int RunTool(const std::vector<std::string>& args);

/// The whole of the tool's main: holds the standard handles, runs the
/// subcommand that argv names, and closes standard output. Returns the
/// exit status, which is kStatusFailed when a handle cannot be held or the
/// output cannot be written.
int RunToolMain(int argc, char** argv);
