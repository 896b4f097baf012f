// The compiler's extensions and the portable forms that stand in for them
// where a processor lacks them: both give the same results.
#include "runtime/compiler.h"

#include <gtest/gtest.h>

#include <random>

TEST(MultiplyHigh64, GivesTheUpperHalfOfTheProductInEitherForm) {
  constexpr uint64_t kMost = UINT64_MAX;
  const struct {
    uint64_t a, b, high;
  } cases[] = {
      {0, kMost, 0},
      {kMost, 1, 0},
      {uint64_t{1} << 32, uint64_t{1} << 32, 1},
      {kMost, kMost, kMost - 1},
      {kMost, uint64_t{5} << 30, (uint64_t{5} << 30) - 1},  // a draw at the top of 5 GiB
      {0xFFFFFFFF, 0xFFFFFFFF, 0},                          // the middle's carry alone
      {0x8000000000000000u, 3, 1},
      {0x123456789ABCDEF0u, 0x0FEDCBA987654321u, 0x0121FA00AD77D742u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MultiplyHigh64Portable(c.a, c.b), c.high) << c.a << " * " << c.b;
    EXPECT_EQ(MultiplyHigh64(c.a, c.b), c.high) << c.a << " * " << c.b;
  }
  // Carries between the halves of random operands, on whichever form the
  // processor takes.
  std::mt19937_64 random(16);
  for (int i = 0; i < 100000; ++i) {
    const uint64_t a = random(), b = random() >> (i % 64);
    ASSERT_EQ(MultiplyHigh64Portable(a, b), MultiplyHigh64(a, b)) << a << " * " << b;
  }
  static_assert(MultiplyHigh64Portable(kMost, kMost) == kMost - 1);
}
