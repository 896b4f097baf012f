// Which bytes of a text no terminal is given raw, wherever the program or
// the tool shows one: the C0 controls (0x00 to 0x1F), DEL (0x7F) and the C1
// controls. In a text that is UTF-8, the C1 controls are U+0080 to U+009F
// (C2 80 to C2 9F), and a byte from 0x80 to 0x9F outside any whole
// sequence; in a text that is not, those and every byte from 0x80 to 0x9F,
// which an 8-bit terminal takes as a C1 control (0x9B begins a control
// sequence as ESC [ does).
#pragma once

#include <stddef.h>
#include <stdint.h>

/// Whether `c` continues a UTF-8 sequence (10xxxxxx) rather than opening one.
inline bool IsUtf8Continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

/// Needs `length` bytes at `bytes`. The length of the whole UTF-8 sequence
/// (2 to 4 bytes) that opens them: no overlong form, no surrogate, nothing
/// above U+10FFFF. 0 when they open none (an ASCII byte opens none).
inline size_t Utf8SequenceLength(const char* bytes, size_t length) {
  if (length == 0) return 0;
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  size_t whole = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    whole = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    whole = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    whole = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (length < whole || at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < whole; ++i)
    if (!IsUtf8Continuation(at(i))) return 0;
  return whole;
}

/// Needs `length` bytes at `bytes`. Whether they count as UTF-8 for the
/// rule: every sequence in them is whole, but for one cut at either end (a
/// piece cut out of a longer text).
bool CountsAsUtf8(const char* bytes, size_t length);

/// A run of a text's bytes that the rule treats alike.
struct TextPiece {
  size_t length;  ///< at least 1
  bool control;   ///< every byte of it is kept from a terminal; else none is
};

/// Needs `length` bytes at `bytes`, `at` below `length` at the text's start
/// or where the piece before it ends, and `utf8` as CountsAsUtf8 says of
/// the whole text. The piece that begins at `at`: a whole UTF-8 sequence
/// when the text counts as UTF-8 or the sequence is U+0080 to U+009F, else
/// the byte there.
TextPiece PieceAt(const char* bytes, size_t length, size_t at, bool utf8);
