// The subcommands of kestavon-lines, in the one table that the dispatch,
// the list of subcommands and each subcommand's usage line are made from.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

/// One subcommand. Its run takes the arguments after its name and returns
/// the exit status (lines/exit_status.h).
struct Subcommand {
  std::string_view name;      ///< e.g. "check"
  std::string_view synopsis;  ///< its arguments as its usage line shows them
  std::string_view summary;   ///< what it does, in one line of the list
  int (*run)(const std::vector<std::string>& args);
};

/// Every subcommand, in the order the list shows them.
std::span<const Subcommand> Subcommands();

/// The subcommand called `name`, or nullptr.
const Subcommand* FindSubcommand(std::string_view name);

// The runs the table names, each in the file of its subcommand.
int RunCheck(const std::vector<std::string>& args);
int RunFix(const std::vector<std::string>& args);
int RunOdds(const std::vector<std::string>& args);
int RunPick(const std::vector<std::string>& args);
int RunDoctor(const std::vector<std::string>& args);
