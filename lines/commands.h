// The subcommands of kestavon-lines. Each takes the arguments after its
// name and returns the exit status: kStatusClean, kStatusFindings or
// kStatusFailed.
#pragma once

#include <string>
#include <vector>

int RunCheck(const std::vector<std::string>& args);
int RunFix(const std::vector<std::string>& args);
int RunOdds(const std::vector<std::string>& args);
int RunPick(const std::vector<std::string>& args);
int RunDoctor(const std::vector<std::string>& args);
