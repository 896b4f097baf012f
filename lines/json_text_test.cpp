/*
 * Compares JsonText's output with the exact expected text, then parses both to show that they
 * stand for the same value.
 */
#include "lines/json_text.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonText, EscapesEveryControlCharacterAndReplacesBytesThatAreNotUtf8) {
  const struct {
    std::string value;
    std::string text;
  } cases[] = {
      {"plain", "\"plain\""},
      {"\x1B[2J\x07", "\"\\u001b[2J\\u0007\""},
      {"a\x7F"
       "b",
       "\"a\\u007fb\""},
      {"\xC2\x9B"
       "2J \xC2\x80\xC2\x9F",
       "\"\\u009b2J \\u0080\\u009f\""},
      {"\xC2\xA0\xC4\x9B", "\"\xC2\xA0\xC4\x9B\""},  // no controls
      {"8-bit \x9B"
       "2J",
       "\"8-bit \xEF\xBF\xBD"
       "2J\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonText(c.value), c.text) << c.text;
    EXPECT_EQ(nlohmann::ordered_json::parse(JsonText(c.value)),
              nlohmann::ordered_json::parse(c.text));
  }
  EXPECT_EQ(JsonText({{"k\xC2\x85", {1, "x"}}}), "{\"k\\u0085\":[1,\"x\"]}");
}

}  // namespace
