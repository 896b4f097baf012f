#include "app/random_source.h"

#include <gtest/gtest.h>

#include "tests/support/fake_system.h"

TEST(RandomSource, SeedsFromTheMillisecondCounter) {
  FakeSystem fake;
  fake.milliseconds = 0xDEADBEEF;
  SeedRandom();
  EXPECT_EQ(RandomSeed, 0xDEADBEEFu);
}

TEST(RandomSource, AdvancesTheSeedAndScalesItsHighBits) {
  RandomSeed = 0;
  for (uint32_t n : {1u, 2u, 1000u, 0xFFFFFFFFu}) {
    RandomSeed = 0;
    EXPECT_EQ(RandomBelow(n), 0u) << n;  // the next seed is 1
    EXPECT_EQ(RandomSeed, 1u);
  }
  RandomSeed = 7;
  EXPECT_EQ(RandomBelow(0), 0u);
  EXPECT_EQ(RandomSeed, 7u * 134775813u + 1u);

  RandomSeed = 1;  // next seed 134775814
  EXPECT_EQ(RandomBelow(1000), static_cast<uint32_t>((134775814ull * 1000) >> 32));
  RandomSeed = 0xFFFFFFFF;  // next seed (2^32 - 1) * a + 1 mod 2^32 = 2^32 - a + 1
  const uint64_t next = 0x100000000ull - 134775813u + 1u;
  EXPECT_EQ(RandomBelow(0xFFFFFFFF), static_cast<uint32_t>((next * 0xFFFFFFFFull) >> 32));
}

TEST(RandomSource, DrawsBelowLargeBoundsFromTwoAdvances) {
  RandomSeed = 12345;
  const uint32_t expected32 = RandomBelow(4000000000u);
  RandomSeed = 12345;
  EXPECT_EQ(RandomBelow64(4000000000u), expected32);  // fits 32 bits: the same draw

  const uint64_t n = 5ull << 30;  // 5 GiB
  RandomSeed = 12345;
  const uint64_t s1 = 12345u * 134775813u + 1u;
  const uint64_t s2 = static_cast<uint32_t>(static_cast<uint32_t>(s1) * 134775813u + 1u);
  const uint64_t r = (static_cast<uint64_t>(static_cast<uint32_t>(s1)) << 32) | s2;
  EXPECT_EQ(RandomBelow64(n), static_cast<uint64_t>((static_cast<unsigned __int128>(r) * n) >> 64));
  EXPECT_EQ(RandomSeed, static_cast<uint32_t>(s2));

  RandomSeed = 0xFFFFFFFF;  // a draw can reach the top of any bound
  uint64_t largest = 0;
  for (int i = 0; i < 1000; ++i) largest = std::max(largest, RandomBelow64(n));
  EXPECT_LT(largest, n);
  EXPECT_GT(largest, n - n / 100);
}
