#include "runtime/byte_file.h"

#include <string.h>

#include "runtime/io_status.h"
#include "runtime/run_errors.h"
#include "system/system.h"

namespace {

// Where the first block for `position` starts, so that a scan either way
// finds its neighbours there: the page of the file that holds it, read from
// one page of the system's cache, when that page holds kByteBlockMargin
// bytes on either side of it or reaches the file's start or end first; else
// the block centred on it.
int64_t FirstBlockStart(const ByteFile& file, int64_t position) {
  const int64_t page = position - position % kByteBlockSize;
  const int64_t page_end = page + kByteBlockSize;
  if ((position - page >= kByteBlockMargin || page == 0) &&
      (page_end - position > kByteBlockMargin || page_end >= file.size))
    return page;
  const int64_t start = position - kByteBlockSize / 2;
  return start < 0 ? 0 : start;
}

// Fills the block with bytes that hold `position`: at first as
// FirstBlockStart places them; later ending just above it when it lies
// below the block, starting at it when above, so that the blocks after a
// page are pages too.
bool LoadBlockFor(ByteFile& file, int64_t position) {
  int64_t start;
  if (!file.block_loaded)
    start = FirstBlockStart(file, position);
  else if (position < file.block_start)
    start = position + 1 - static_cast<int64_t>(kByteBlockSize);
  else
    start = position;
  if (start < 0) start = 0;
  file.block_loaded = true;
  file.block_filled = 0;
  file.block_start = start;
  // A read may hand over fewer bytes than asked for before the end: read
  // on until the block holds all it can, as far as the size known.
  uint32_t wanted = kByteBlockSize;
  if (file.size >= start && file.size - start < wanted)
    wanted = static_cast<uint32_t>(file.size - start);
  int32_t code = 0;
  uint32_t got = 1;
  while (code == 0 && got > 0 && file.block_filled < wanted) {
    code = System->ReadAt(file.handle, start + file.block_filled, file.block + file.block_filled,
                          wanted - file.block_filled, &got);
    if (code == 0) file.block_filled += got;
  }
  if (code != 0) {
    SetIoError(code);
    return false;
  }
  return true;
}

}  // namespace

void BindByteFile(ByteFile& file, const ShortString& name, char* block) {
  memcpy(file.name, name.text, name.length);
  file.name[name.length] = '\0';
  file.name_length = name.length;
  file.block = block;
}

void OpenByteFile(ByteFile& file) {
  file.position = 0;
  file.size = -1;
  file.block_loaded = false;
  file.block_start = 0;
  file.block_filled = 0;
  if (file.name_length == 0) {
    file.handle = kStdInput;
  } else {
    const int32_t code = System->Open(file.name, file.name_length, &file.handle);
    if (code != 0) {
      SetIoError(code);
      return;
    }
  }
}

int64_t ByteFileSize(ByteFile& file) {
  // Positions are kept here and every block read names its own, so the
  // system's position need not be moved back.
  int64_t end;
  const int32_t code = System->SeekToEnd(file.handle, &end);
  SetIoError(code);
  if (code != 0) return 0;
  file.size = end;
  return end;
}

uint8_t ReadByteSlowly(ByteFile& file) {
  const int64_t offset = file.position - file.block_start;
  if (offset < 0 || offset >= file.block_filled) {
    if (!LoadBlockFor(file, file.position)) return 0;
  }
  const int64_t at = file.position - file.block_start;
  if (at < 0 || at >= file.block_filled) {
    SetIoError(kRunErrorReadPastEnd);
    return 0;
  }
  ++file.position;
  return static_cast<uint8_t>(file.block[at]);
}

void CloseByteFile(ByteFile& file) {
  if (file.handle > kStdError) SetIoError(System->Close(file.handle));
}
