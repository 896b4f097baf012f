// A file of single bytes, read through a block buffer: each operation works
// as on the file itself, one byte at a time, while the system is asked for a
// block only when a byte outside the buffered one is wanted.
#pragma once

#include <stdint.h>

#include "runtime/short_string.h"

constexpr uint32_t kByteBlockSize = 4096;

/// A file of single bytes (record size 1), bound to a name and maybe open.
struct ByteFile {
  bool bound;
  bool open;
  char name[kShortStringCapacity + 1];  ///< NUL-ended; empty for standard input
  int32_t handle;
  int64_t position;     ///< the position the next read reads from
  int64_t size;         ///< as last taken; -1 before that
  bool block_loaded;
  int64_t block_start;  ///< the file position of block[0]
  uint32_t block_filled;
  char block[kByteBlockSize];
};

/// Binds `file` to `name`, not open; an empty name stands for standard
/// input. Cannot fail.
void BindByteFile(ByteFile& file, const ShortString& name);

/// Needs a bound file. Opens the existing file for reading and writing,
/// denying nothing to others; standard input is only made ready. A failure
/// leaves its code pending and the file not open.
void OpenByteFile(ByteFile& file);

/// Returns the file's size in bytes, the position unchanged; a failure
/// leaves its code pending and returns 0.
int64_t ByteFileSize(ByteFile& file);

/// Moves to byte `position`, counted from the start; a failure leaves its
/// code pending.
void SeekByteFile(ByteFile& file, int64_t position);

/// Returns the byte at the position and moves on by one; no byte there
/// leaves 100 pending, and any failure returns 0.
uint8_t ReadByte(ByteFile& file);

/// Returns whether the position equals the size; a failure leaves its code
/// pending and returns true.
bool AtEndOfByteFile(ByteFile& file);

/// Closes the file, leaving standard input open; a failure leaves its code
/// pending.
void CloseByteFile(ByteFile& file);
