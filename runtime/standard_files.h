// Standard output. Standard output collects bytes in a
// buffer of 128 bytes and hands it to the system whenever it is full and at
// the end of every line.
#pragma once

#include <stdint.h>

#include "runtime/short_string.h"

/// The size of standard output's buffer.
constexpr uint32_t kOutputBufferSize = 128;

/// Makes standard output ready, with an empty buffer, and
/// installs `CloseStandardFiles` as the end procedure. Opens nothing.
void StartStandardFiles();

/// Appends the bytes to standard output; a full buffer goes to the system
/// and the appending goes on. Does nothing while a code is pending; a refused
/// hand-over leaves its code pending and its bytes dropped.
void WriteText(const char* bytes, uint32_t count);

/// Appends CR LF to standard output and hands the buffer to the system,
/// leaving it empty. Does nothing while a code is pending.
void WriteLineEnd();

/// A line write: the text unchanged, then CR LF, each step as above.
inline void WriteLine(const ShortString& text) {
  WriteText(text.text, text.length);
  WriteLineEnd();
}

/// A line write of a NUL-ended text.
void WriteLine(const char* text);

/// The end procedure: hands what is left in standard output's buffer to the
/// system, after which nothing more is written. Standard input is never read
/// as text, so nothing is kept for it. Neither system handle is closed; a
/// refused hand-over only leaves its code pending.
void CloseStandardFiles();
