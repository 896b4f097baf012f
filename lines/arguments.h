// The command line of a subcommand: operands, flags and options with values.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lines/result.h"

struct Arguments {
  std::vector<std::string> operands;
  std::set<std::string> flags;                             ///< e.g. "--json"
  std::map<std::string, std::vector<std::string>> values;  ///< each option's values, in order
  bool help = false;                                       ///< --help or -h was given

  bool Has(const std::string& flag) const { return flags.count(flag) != 0; }
  /// The value `option` was given last, or null when it was not given.
  const std::string* Last(const std::string& option) const;
  /// Every value `option` was given, in order; none when it was not given.
  const std::vector<std::string>& All(const std::string& option) const;
};

/// Splits `args` into operands and the options named: `flags` take no
/// value, `valued` take one ("--top 5" or "--top=5"); "--" ends the options.
/// Fails on an unknown option or a missing value, saying which.
Result<Arguments> ParseArguments(const std::vector<std::string>& args,
                                 std::initializer_list<std::string_view> flags,
                                 std::initializer_list<std::string_view> valued);

/// Needs `command` named in the table of subcommands. For --help, writes
/// its usage line and `details` on standard output and returns
/// kStatusClean; otherwise writes what is wrong with `parsed` and "try
/// --help" on standard error and returns kStatusFailed.
int UsageOrHelp(const std::string& command, const Result<Arguments>& parsed, const char* details);

/// Parses a whole decimal number of at most `max`; false when `text` is none.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& number);
