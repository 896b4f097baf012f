// A matcher for a whole string against an ECMAScript regular expression, the
// same on every platform: GoogleTest's own regular expressions on Windows
// know no character classes or counts.
#pragma once

#include <gmock/gmock.h>

#include <regex>
#include <string>

/// Matches a string that `pattern` matches from its first byte to its last.
MATCHER_P(FullyMatches, pattern,
          "matches the regular expression \"" + std::string(pattern) + "\"") {
  return std::regex_match(std::string(arg), std::regex(std::string(pattern)));
}
