// Looking through bytes in memory eight at a time, where none of them
// matters, for the first one that does.
#pragma once

#include <stdint.h>
#include <string.h>

/// The byte value 1 in each of a word's eight bytes.
constexpr uint64_t kEveryByte = 0x0101010101010101u;

/// Needs 8 readable bytes at `bytes`. Returns them as one word.
inline uint64_t EightBytesAt(const char* bytes) {
  uint64_t word;
  memcpy(&word, bytes, sizeof word);
  return word;
}

/// Returns whether one of the word's eight bytes is below `limit`, which is
/// at most 128.
inline bool HasByteBelow(uint64_t word, uint8_t limit) {
  return ((word - kEveryByte * limit) & ~word & (kEveryByte * 0x80)) != 0;
}

/// Returns the index of the first of bytes[i] .. bytes[end - 1] that is
/// below `limit` (at most 128), or `end` when none is.
inline int64_t FindByteBelow(const char* bytes, int64_t i, int64_t end, uint8_t limit) {
  while (end - i >= 8 && !HasByteBelow(EightBytesAt(bytes + i), limit)) i += 8;
  while (i < end && static_cast<uint8_t>(bytes[i]) >= limit) ++i;
  return i;
}
