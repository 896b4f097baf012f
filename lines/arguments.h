// The command line of a subcommand: operands, flags and options with values.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/// The exit statuses of every subcommand.
constexpr int kStatusClean = 0;
constexpr int kStatusFindings = 1;
constexpr int kStatusFailed = 2;

struct Arguments {
  std::vector<std::string> operands;
  std::set<std::string> flags;                             ///< e.g. "--json"
  std::map<std::string, std::vector<std::string>> values;  ///< each option's values, in order
  std::string error;                                       ///< "" or what is wrong
  bool help = false;                                       ///< --help or -h was given

  bool Has(const std::string& flag) const { return flags.count(flag) != 0; }
};

/// Splits `args` into operands and the options named: `flags` take no
/// value, `valued` take one ("--top 5" or "--top=5"); "--" ends the options.
/// An unknown option or a missing value leaves a message in `error`.
Arguments ParseArguments(const std::vector<std::string>& args,
                         std::initializer_list<std::string_view> flags,
                         std::initializer_list<std::string_view> valued);

/// Writes "kestavon-lines: COMMAND: MESSAGE" on standard error and returns
/// kStatusFailed.
int Fail(const std::string& command, const std::string& message);

/// Writes `usage` on standard output and returns kStatusClean for --help;
/// otherwise writes the error and "try --help" on standard error and
/// returns kStatusFailed.
int UsageOrHelp(const std::string& command, const Arguments& arguments, const char* usage);

/// Parses a whole decimal number of at most `max`; false when `text` is none.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& number);
