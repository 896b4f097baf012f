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
