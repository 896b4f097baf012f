#include "app/random_source.h"

#include <gtest/gtest.h>

#include "system/fake/fake_system.h"

TEST(RandomSource, SeedsFromTheMillisecondCounter) {
  FakeSystem fake;
  fake.milliseconds = 0xDEADBEEF;
  SeedRandom();
  EXPECT_EQ(RandomSeed, 0xDEADBEEFu);
}

TEST(RandomSource, DrawsTheKnownSequence) {
  // Worked out once: seed' = seed * 134775813 + 1 mod 2^32, and the draw is
  // the upper half of seed' * n.
  const struct {
    uint32_t seed, n, draw, next_seed;
  } cases[] = {
      {0, 1, 0, 1},  // seed 0 always draws 0
      {0, 0xFFFFFFFF, 0, 1},
      {7, 0, 0, 943430692},  // n = 0 draws 0 but still advances
      {1, 1000, 31, 134775814},
      {0xDEADBEEF, 100, 37, 1599076012},
      {0xFFFFFFFF, 0xFFFFFFFF, 4160191483u, 0xF7F77BFC},
      {12345, 4000000000u, 1541402129, 1655067934},
  };
  for (const auto& c : cases) {
    RandomSeed = c.seed;
    EXPECT_EQ(RandomBelow(c.n), c.draw) << c.seed << " " << c.n;
    EXPECT_EQ(RandomSeed, c.next_seed) << c.seed << " " << c.n;
  }
}

TEST(RandomSource, DrawsBelowLargeBoundsFromTwoAdvances) {
  // A bound that fits 32 bits takes one advance, as RandomBelow does; a larger
  // one takes two, seeds 1655067934 and 1242767767 making the 64-bit number.
  const struct {
    uint64_t n, draw;
    uint32_t next_seed;
  } cases[] = {
      {4000000000u, 1541402129u, 1655067934u},
      {0xFFFFFFFFu, 1655067933u, 1655067934u},  // the largest bound of one advance
      {1ull << 32, 1655067934u, 1242767767u},   // the smallest of two: the upper seed
      {5ull << 30, 2068834917u, 1242767767u},   // 5 GiB
  };
  for (const auto& c : cases) {
    RandomSeed = 12345;
    EXPECT_EQ(RandomBelow64(c.n), c.draw) << c.n;
    EXPECT_EQ(RandomSeed, c.next_seed) << c.n;
  }

  const uint64_t n = 5ull << 30;
  RandomSeed = 0xFFFFFFFF;  // a draw can reach the top of any bound
  uint64_t largest = 0;
  for (int i = 0; i < 1000; ++i) largest = std::max(largest, RandomBelow64(n));
  EXPECT_LT(largest, n);
  EXPECT_GT(largest, n - n / 100);
}
