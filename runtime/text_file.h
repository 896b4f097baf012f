// A text file read through a buffer of 128 bytes.
#pragma once

#include <stdint.h>

#include "runtime/compiler.h"
#include "runtime/io_status.h"

constexpr uint32_t kTextBufferSize = 128;

/// An open (or not yet open) text file for reading.
struct TextFile {
  int32_t handle;
  bool ended;          ///< a read has found the end of the data
  uint32_t next;       ///< the next unread byte in `buffer`
  uint32_t filled;     ///< the bytes in `buffer`
  int32_t first_read;  ///< the failed first read's code, until a byte is asked for; else 0
  char buffer[kTextBufferSize];
};

/// A byte value of `PeekByte` that stands for the end of the data.
constexpr int kEndOfText = -1;

/// Needs `length` bytes of path followed by a NUL. Opens the existing file
/// `path` for reading only, denying nothing to others, and fills the buffer
/// from it; a failure of that first read waits for the first byte asked for.
/// A failure to open leaves its code pending and the file not open.
void OpenTextFile(TextFile& file, const char* path, uint32_t length);

/// The operations below need a file that `OpenTextFile` opened.

/// `PeekByte` on its way through the system; only it calls this.
int PeekByteSlowly(TextFile& file);

/// Returns the next byte without consuming it, or kEndOfText at the end of
/// the data, after a failed read (its code left pending) and while any code
/// is pending.
inline int PeekByte(TextFile& file) {
  if (KESTAVON_LIKELY(PendingIoError == 0 && file.next != file.filled))
    return static_cast<unsigned char>(file.buffer[file.next]);
  return PeekByteSlowly(file);
}

/// Needs a byte that `PeekByte` has just returned. Consumes it.
inline void ConsumeByte(TextFile& file) {
  ++file.next;
}

/// Returns where the buffered bytes not yet consumed are and leaves in
/// `*count` how many there are: none while a code is pending. Changes
/// nothing.
inline const char* BufferedText(const TextFile& file, uint32_t* count) {
  *count = PendingIoError == 0 && file.next < file.filled ? file.filled - file.next : 0;
  return file.buffer + file.next;
}

/// Needs `count` bytes that `BufferedText` has just shown. Consumes them.
inline void ConsumeBytes(TextFile& file, uint32_t count) {
  file.next += count;
}

/// Closes the file; a failure leaves its code pending.
void CloseTextFile(TextFile& file);
