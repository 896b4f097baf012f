/*
 * Each draw steps one shared state, scales it by the bound and keeps the product's upper half,
 * without division.
 */
#include "app/random_source.h"

#include "runtime/compiler.h"
#include "system/system.h"

uint32_t RandomSeed;

namespace {

uint32_t Advance() {
  RandomSeed = RandomSeed * 134775813u + 1u;
  return RandomSeed;
}

}  // namespace

void SeedRandom() {
  RandomSeed = System->MillisecondCount();
}

uint32_t RandomBelow(uint32_t n) {
  return static_cast<uint32_t>((static_cast<uint64_t>(Advance()) * n) >> 32);
}

uint64_t RandomBelow64(uint64_t n) {
  if (n <= UINT32_MAX) return RandomBelow(static_cast<uint32_t>(n));
  // Advanced in its own statement because | leaves the order of its operands' calls unspecified.
  const uint64_t high = Advance();
  const uint64_t r = (high << 32) | Advance();
  return MultiplyHigh64(r, n);
}
