#include "runtime/short_string.h"

void Append(ShortString& to, const char* bytes, uint32_t count) {
  const uint32_t room = kShortStringCapacity - to.length;
  if (count > room) count = room;
  for (uint32_t i = 0; i < count; ++i) to.text[to.length + i] = bytes[i];
  to.length = static_cast<uint8_t>(to.length + count);
}

void Append(ShortString& to, const char* text) {
  while (*text != '\0' && to.length < kShortStringCapacity) to.text[to.length++] = *text++;
}
