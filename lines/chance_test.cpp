#include "lines/chance.h"

#include <gtest/gtest.h>

namespace {

TEST(Chance, ShowsEnoughDigitsToTellLinesApart) {
  struct Case {
    double percent;
    const char* shown;
  };
  for (const Case& c :
       {Case{0.0, "0.00"}, Case{100.0, "100.00"}, Case{12.5, "12.50"}, Case{0.01, "0.01"},
        Case{0.00999, "0.00999"}, Case{0.005, "0.00500"}, Case{0.0000025, "0.00000250"}})
    EXPECT_EQ(PercentText(c.percent), c.shown) << c.percent;
  // Lines of 50 and 51 bytes in a file of 2 GB: once both "0.00".
  const uint64_t size = 2'000'000'000;
  EXPECT_EQ(PercentText(ChancePercent(50, size)), "0.00000250");
  EXPECT_EQ(PercentText(ChancePercent(51, size)), "0.00000255");
  // One byte in the largest file still shows a digit.
  EXPECT_NE(PercentText(ChancePercent(1, UINT64_MAX)).find_first_of("123456789"),
            std::string::npos);
}

}  // namespace
