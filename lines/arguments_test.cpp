/*
 * Checks how command words are split and numbers parsed, with --json standing for a subcommand's
 * flags and --top for its options with a value.
 */
#include "lines/arguments.h"

#include <gtest/gtest.h>

namespace {

Result<Arguments> Parse(const std::vector<std::string>& args) {
  return ParseArguments(args, {"--json"}, {"--top"});
}

TEST(Arguments, SplitsOperandsFlagsAndValues) {
  // The lone - and the --b after -- come out as operands, while -- itself is dropped.
  const Result<Arguments> parsed =
      Parse({"a", "--json", "--top", "5", "--top=7", "-", "--", "--b"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->operands, (std::vector<std::string>{"a", "-", "--b"}));
  EXPECT_TRUE(parsed->Has("--json"));
  EXPECT_EQ(parsed->All("--top"), (std::vector<std::string>{"5", "7"}));
  EXPECT_FALSE(parsed->help);
}

TEST(Arguments, TheLastValueOfAnOptionCountsAndOneNotGivenHasNone) {
  // An empty value is still a value and keeps its place in the list.
  const Result<Arguments> given = Parse({"--top=5", "--top", "", "--top", "7"});
  ASSERT_TRUE(given);
  ASSERT_NE(given->Last("--top"), nullptr);
  EXPECT_EQ(*given->Last("--top"), "7");
  EXPECT_EQ(given->All("--top"), (std::vector<std::string>{"5", "", "7"}));
  const Result<Arguments> none = Parse({"a", "--json"});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Last("--top"), nullptr);
  EXPECT_TRUE(none->All("--top").empty());
  EXPECT_EQ(none->Last("--json"), nullptr);  // a flag has no value
}

TEST(Arguments, SaysWhatIsWrongUnlessHelpIsAsked) {
  // Both words are wrong here, but only the first mistake is kept.
  EXPECT_EQ(Parse({"--bogus", "--top"}).cause(), "unknown option --bogus");
  EXPECT_EQ(Parse({"a", "--top"}).cause(), "--top needs a value");
  const Result<Arguments> help = Parse({"--bogus", "-h"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
}

TEST(Arguments, NumbersAreDigitsAloneWithinTheLimit) {
  unsigned long long number = 0;
  // 4294967296 is one more than the limit, and the last text would not fit 64 bits either.
  for (const char* text :
       {"", "-1", "+1", " 1", "1 ", "0x10", "1.5", "4294967296", "99999999999999999999999"})
    EXPECT_FALSE(ParseNumber(text, UINT32_MAX, number)) << text;
  ASSERT_TRUE(ParseNumber("4294967295", UINT32_MAX, number));
  EXPECT_EQ(number, UINT32_MAX);
  // Leading zeros do not count against the limit: 007 is 7, within 10.
  ASSERT_TRUE(ParseNumber("007", 10, number));
  EXPECT_EQ(number, 7u);
}

}  // namespace
