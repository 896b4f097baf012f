// kestavon-lines: the subcommand a command line names.
#pragma once

#include <string>
#include <vector>

/// Runs the subcommand that `args` (the arguments after the program's name)
/// name, and returns the exit status.
int RunTool(const std::vector<std::string>& args);
