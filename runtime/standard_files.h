// Standard output, which collects bytes in a buffer of 128 bytes and hands
// it to the system whenever it is full and at the end of every line.
#pragma once

#include <stdint.h>

#include "runtime/short_string.h"

/// Makes standard output ready, with an empty buffer of 128 bytes, and
/// installs the end procedure that hands over what is left in it. Opens
/// nothing.
void StartStandardFiles();

/// Appends the bytes to standard output; a full buffer (128 bytes) goes to
/// the system and the appending goes on. Does nothing while a code is
/// pending; a refused hand-over leaves its code pending and its bytes
/// dropped.
void WriteText(const char* bytes, uint32_t count);

/// Appends CR LF to standard output and hands the buffer to the system,
/// leaving it empty. Does nothing while a code is pending.
void WriteLineEnd();

/// The bytes a line write of `length` bytes of text hands over: the text,
/// then CR LF.
constexpr uint32_t LineWriteBytes(uint32_t length) {
  return length + 2;
}

/// The same for a NUL-ended text.
constexpr uint32_t LineWriteBytes(const char* text) {
  uint32_t length = 0;
  while (text[length] != '\0') ++length;
  return LineWriteBytes(length);
}

/// A line write: the text unchanged, then CR LF, each step as above.
inline void WriteLine(const ShortString& text) {
  WriteText(text.text, text.length);
  WriteLineEnd();
}

/// A line write of a NUL-ended text.
void WriteLine(const char* text);
