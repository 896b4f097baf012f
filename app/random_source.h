// The random source: a linear congruential generator seeded from the
// system's millisecond counter.
#pragma once

#include <stdint.h>

/// The state of the random source; 0 until `SeedRandom` sets it. Global: it
/// is seeded once, at the start of the run, and the picker draws from it.
extern uint32_t RandomSeed;

/// Sets `RandomSeed` to the system's millisecond counter.
void SeedRandom();

/// Advances `RandomSeed` once and returns a number in 0 to n - 1, or 0 for
/// n = 0.
uint32_t RandomBelow(uint32_t n);

/// Returns a number in 0 to n - 1, or 0 for n = 0: `RandomBelow`(n) when n
/// fits 32 bits; otherwise from two advances, spread evenly over the whole
/// range, though a 32-bit seed reaches at most 2^32 of its values.
uint64_t RandomBelow64(uint64_t n);
