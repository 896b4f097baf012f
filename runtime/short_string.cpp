/*
 * Keeps appended text within the capacity by cutting off what does not fit; decimals go through
 * the same bounded appends.
 */
#include "runtime/short_string.h"

#include <string.h>

void Append(ShortString& to, const char* bytes, uint32_t count) {
  const uint32_t room = kShortStringCapacity - to.length;
  if (count > room) count = room;
  memcpy(to.text + to.length, bytes, count);
  to.length = static_cast<uint8_t>(to.length + count);
}

void Append(ShortString& to, const char* text) {
  Append(to, text, static_cast<uint32_t>(strlen(text)));
}

void AppendDecimal(ShortString& to, int64_t value) {
  // Negating as unsigned also covers the lowest int64_t, whose magnitude 9223372036854775808 no
  // int64_t holds.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[20];
  uint32_t count = 0;
  // Runs once even for 0, which gives "0"; digits come lowest first.
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) Append(to, '-');
  while (count > 0) Append(to, digits[--count]);
}
