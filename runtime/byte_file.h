// A file of single bytes, read through a block buffer: each operation works
// as on the file itself, one byte at a time, while the system is asked for a
// block only when a byte outside the buffered one is wanted.
#pragma once

#include <stdint.h>

#include "runtime/compiler.h"
#include "runtime/short_string.h"

/// The block's size: a page of memory, and of the system's cache of a file.
constexpr uint32_t kByteBlockSize = 4096;

/// The bytes on either side of the first byte asked for that the first
/// block holds, where the file has them: a line the page shows whole (255
/// bytes and its CR LF), so that one read finds such a line and the pair
/// before it wherever the draw lies in it.
constexpr int64_t kByteBlockMargin = kShortStringCapacity + 2;

/// Needs 2 × kByteBlockSize bytes at `room`. Returns their first page
/// boundary: kByteBlockSize bytes there lie on one page of memory, so that a
/// block read into them touches one page.
inline char* FirstPageIn(char* room) {
  const uintptr_t past = reinterpret_cast<uintptr_t>(room) % kByteBlockSize;
  return past == 0 ? room : room + (kByteBlockSize - past);
}

/// A file of single bytes (record size 1), bound to a name and maybe open.
struct ByteFile {
  char name[kShortStringCapacity + 1];  ///< NUL-ended; it may hold a NUL itself
  uint32_t name_length;                 ///< 0 for standard input
  int32_t handle;
  int64_t position;  ///< the position the next read reads from
  int64_t size;      ///< as last taken; -1 before that
  bool block_loaded;
  int64_t block_start;  ///< the file position of block[0]
  uint32_t block_filled;
  char* block;  ///< kByteBlockSize bytes
};

/// Needs kByteBlockSize bytes at `block`, best on one page (`FirstPageIn`).
/// Binds `file` to `name`, not open, with `block` for its buffer while it
/// is open; an empty name stands for standard input. Cannot fail.
void BindByteFile(ByteFile& file, const ShortString& name, char* block);

/// Needs a file bound by `BindByteFile`. Opens the existing file for reading
/// and writing, denying nothing to others; standard input is only made
/// ready. A failure leaves its code pending and the file not open.
void OpenByteFile(ByteFile& file);

/// The operations below need a file that `OpenByteFile` opened.

/// Returns the file's size in bytes, the position unchanged; a failure
/// leaves its code pending and returns 0.
int64_t ByteFileSize(ByteFile& file);

/// `ReadByte` on its way through the system; only it calls this.
uint8_t ReadByteSlowly(ByteFile& file);

/// Needs `position` of 0 or more. Moves to byte `position`, counted from the
/// start.
inline void SeekByteFile(ByteFile& file, int64_t position) {
  file.position = position;
}

/// Returns the byte at the position and moves on by one; no byte there
/// leaves 100 pending, and any failure returns 0.
inline uint8_t ReadByte(ByteFile& file) {
  const uint64_t at = static_cast<uint64_t>(file.position - file.block_start);
  if (KESTAVON_LIKELY(at < file.block_filled)) {
    ++file.position;
    return static_cast<uint8_t>(file.block[at]);
  }
  return ReadByteSlowly(file);
}

/// Needs the size taken by `ByteFileSize`. Returns whether the position
/// equals it.
inline bool AtEndOfByteFile(const ByteFile& file) {
  return file.position == file.size;
}

/// Returns where the buffer's bytes are and leaves in `*first` the file
/// position of the first of them and in `*count` how many there are.
/// Changes nothing.
inline const char* BufferedBytes(const ByteFile& file, int64_t* first, uint32_t* count) {
  *first = file.block_start;
  *count = file.block_filled;
  return file.block;
}

/// Closes the file, leaving standard input open; a failure leaves its code
/// pending. The file is then no longer open.
void CloseByteFile(ByteFile& file);
