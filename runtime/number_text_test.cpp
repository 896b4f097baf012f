/*
 * Feeds NumberOf a table of texts, bases and bounds, each row with the number it must leave. A
 * refused row expects the value put there beforehand, so the comparison also shows that the output
 * was not touched. Several rows sit on either side of a bound, such as 65535 and 65536.
 */
#include "runtime/number_text.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

namespace {

TEST(NumberText, DigitsAloneWithinTheBound) {
  // No accepted row may expect this number, or its success would count as a refusal.
  constexpr uint64_t kNone = 0xDEAD;  // what a refused text leaves
  constexpr LeadingZeros kRefused = LeadingZeros::kRefused;
  constexpr LeadingZeros kAllowed = LeadingZeros::kAllowed;
  const struct {
    // A std::string, so that the row with a NUL after the 7 keeps both bytes and is refused for
    // the second.
    std::string text;
    uint32_t base;
    uint64_t most;
    LeadingZeros zeros;
    uint64_t number;  // kNone: refused
  } cases[] = {
      {"", 10, 100, kAllowed, kNone},
      {"0", 10, 100, kRefused, 0},
      {"7", 10, 100, kRefused, 7},
      {"+7", 10, 100, kAllowed, kNone},
      {"-7", 10, 100, kAllowed, kNone},
      {" 7", 10, 100, kAllowed, kNone},
      {"7 ", 10, 100, kAllowed, kNone},
      {"7x", 10, 100, kAllowed, kNone},
      {"0x7", 10, 100, kAllowed, kNone},
      {std::string("7\0", 2), 10, 100, kAllowed, kNone},
      {"07", 10, 100, kRefused, kNone},
      {"00", 10, 100, kRefused, kNone},
      {"007", 10, 100, kAllowed, 7},
      {"100", 10, 100, kRefused, 100},
      {"101", 10, 100, kRefused, kNone},
      {"65535", 10, 65535, kRefused, 65535},
      {"65536", 10, 65535, kRefused, kNone},
      {"5", 10, 4, kAllowed, kNone},  // a digit alone above the bound
      {"0", 10, 0, kAllowed, 0},
      // 2^32 would wrap to 0 in 32 bits.
      {"4294967296", 10, 0x7FFFFFFE, kRefused, kNone},
      {"2147483646", 10, 0x7FFFFFFE, kRefused, 0x7FFFFFFE},
      {"18446744073709551615", 10, UINT64_MAX, kRefused, UINT64_MAX},
      {"18446744073709551616", 10, UINT64_MAX, kRefused, kNone},
      {"99999999999999999999999", 10, UINT64_MAX, kAllowed, kNone},
      {"0777", 8, 0777, kAllowed, 0777},
      {"0000660", 8, 0777, kAllowed, 0660},
      {"778", 8, 0777, kAllowed, kNone},  // 8 is no octal digit
      {"1000", 8, 0777, kAllowed, kNone},
      {"9", 8, 0777, kAllowed, kNone},
  };
  for (const auto& c : cases) {
    // Set anew for each row, so a number left by an earlier one cannot pass for this row's result.
    uint64_t number = kNone;
    const bool read = NumberOf(c.text.data(), c.text.size(), c.base, c.most, c.zeros, &number);
    EXPECT_EQ(read, c.number != kNone) << c.text;
    EXPECT_EQ(number, c.number) << c.text;
  }
  // Only the bytes counted are read.
  uint64_t number = 0;
  ASSERT_TRUE(NumberOf("123x", 2, 10, 100, kRefused, &number));
  EXPECT_EQ(number, 12u);
}

}  // namespace
