#include "runtime/terminal_controls.h"

namespace {

bool IsC0OrDel(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

bool IsC1Byte(unsigned char c) {
  return c >= 0x80 && c <= 0x9F;
}

// Whether the `length` bytes at `bytes`, the text's last, open a UTF-8
// sequence that the text ends too soon for.
bool IsCutSequence(const char* bytes, size_t length) {
  if (length >= 4) return false;
  // The second byte's range depends on the first (no overlong form, no
  // surrogate): one of these completes any sequence that a lead opens.
  static const unsigned char kSeconds[] = {0x80, 0x90, 0xA0};
  for (const unsigned char second : kSeconds) {
    char whole[4] = {'\x80', static_cast<char>(second), '\x80', '\x80'};
    for (size_t i = 0; i < length; ++i) whole[i] = bytes[i];
    if (Utf8SequenceLength(whole, sizeof whole) > length) return true;
  }
  return false;
}

}  // namespace

bool CountsAsUtf8(const char* bytes, size_t length) {
  size_t i = 0;
  // Continuation bytes that open the text: a sequence cut before it.
  while (i < length && i < 3 && IsUtf8Continuation(static_cast<unsigned char>(bytes[i]))) ++i;
  while (i < length) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t whole = Utf8SequenceLength(bytes + i, length - i);
    // A sequence cut at the text's end leaves it UTF-8; any other stray
    // byte does not.
    if (whole == 0) return IsCutSequence(bytes + i, length - i);
    i += whole;
  }
  return true;
}

TextPiece PieceAt(const char* bytes, size_t length, size_t at, bool utf8) {
  const unsigned char c = static_cast<unsigned char>(bytes[at]);
  if (c < 0x80) return {1, IsC0OrDel(c)};
  const size_t whole = Utf8SequenceLength(bytes + at, length - at);
  // U+0080 to U+009F, both its bytes, whatever the rest of the text.
  if (whole == 2 && c == 0xC2 && IsC1Byte(static_cast<unsigned char>(bytes[at + 1])))
    return {2, true};
  // Every byte from 0x80 to 0x9F of a text that is not UTF-8; in one that
  // is, a byte of no whole sequence belongs to one cut at either end.
  if (!utf8 || whole == 0) return {1, IsC1Byte(c)};
  return {whole, false};
}
