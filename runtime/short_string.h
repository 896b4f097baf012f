// The program's one string type: at most 255 single-byte characters.
#pragma once

#include <stdint.h>

constexpr uint32_t kShortStringCapacity = 255;

/// A string of at most 255 bytes with its length; bytes are never converted.
struct ShortString {
  uint8_t length;
  char text[kShortStringCapacity];
};

/// Leaves `to` empty.
inline void Clear(ShortString& to) {
  to.length = 0;
}

/// Appends `count` bytes to `to`; the bytes beyond 255 are dropped.
void Append(ShortString& to, const char* bytes, uint32_t count);

/// Appends a NUL-ended text to `to`; the bytes beyond 255 are dropped.
void Append(ShortString& to, const char* text);

/// Appends one byte to `to`, unless it already holds 255.
inline void Append(ShortString& to, char byte) {
  if (to.length < kShortStringCapacity) to.text[to.length++] = byte;
}

/// Leaves `to` holding the first 255 bytes of the NUL-ended text.
inline void Assign(ShortString& to, const char* text) {
  Clear(to);
  Append(to, text);
}

/// Appends `value` in decimal, a "-" before a negative one, to `to`; the
/// bytes beyond 255 are dropped.
void AppendDecimal(ShortString& to, int64_t value);
