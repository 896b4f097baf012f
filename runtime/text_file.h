// A text file read through a buffer of 128 bytes.
#pragma once

#include <stdint.h>

constexpr uint32_t kTextBufferSize = 128;

/// An open (or not yet open) text file for reading.
struct TextFile {
  int32_t handle;
  bool open;
  bool ended;       ///< a read has found the end of the data
  uint32_t next;    ///< the next unread byte in `buffer`
  uint32_t filled;  ///< the bytes in `buffer`
  char buffer[kTextBufferSize];
};

/// A byte value of `PeekByte` that stands for the end of the data.
constexpr int kEndOfText = -1;

/// Opens the existing file `path` for reading only, denying nothing to
/// others. A failure leaves its code pending and the file not open.
void OpenTextFile(TextFile& file, const char* path);

/// Returns the next byte without consuming it, or kEndOfText at the end of
/// the data, after a failed read (its code left pending) and while any code
/// is pending.
int PeekByte(TextFile& file);

/// Needs a byte that `PeekByte` has just returned. Consumes it.
inline void ConsumeByte(TextFile& file) {
  ++file.next;
}

/// Closes the file; a failure leaves its code pending.
void CloseTextFile(TextFile& file);
