/*
 * Reads a text file through its buffer: opening brings in the first bytes, a peek that finds them
 * used up reads more, and failures are left as the pending I/O code.
 */
#include "runtime/text_file.h"

#include "runtime/io_status.h"
#include "system/system.h"

namespace {

// Takes what a read of the buffer left: `got` bytes, or the read's `code`,
// pending now.
void TakeRead(TextFile& file, int32_t code, uint32_t got) {
  file.next = file.filled = 0;
  if (code != 0) {
    SetIoError(code);
    return;
  }
  file.filled = got;
  // Only a read of 0 bytes marks the end; 5 bytes out of 128 do not.
  file.ended = got == 0;
}

}  // namespace

void OpenTextFile(TextFile& file, const char* path, uint32_t length) {
  file.ended = false;
  file.next = file.filled = 0;
  file.first_read = 0;
  uint32_t got = 0;
  int32_t read_code = 0;
  const int32_t code = System->OpenAndRead(path, length, &file.handle, file.buffer, kTextBufferSize,
                                           &got, &read_code);
  if (code != 0) {
    SetIoError(code);
    return;
  }
  // The first read's failure waits for the first byte asked for.
  if (read_code != 0)
    file.first_read = read_code;
  else
    TakeRead(file, 0, got);
}

int PeekByteSlowly(TextFile& file) {
  if (PendingIoError != 0) return kEndOfText;
  if (file.first_read != 0) {
    SetIoError(file.first_read);
    // Cleared so that it is reported once: a later peek with no code pending finds the buffer
    // empty and reads again.
    file.first_read = 0;
    return kEndOfText;
  }
  if (file.next == file.filled) {
    if (file.ended) return kEndOfText;
    uint32_t got = 0;
    const int32_t code = System->Read(file.handle, file.buffer, kTextBufferSize, &got);
    TakeRead(file, code, got);
    if (file.ended || PendingIoError != 0) return kEndOfText;
  }
  // Unsigned, so that byte 0xFF gives 255 and not -1, which is kEndOfText.
  return static_cast<unsigned char>(file.buffer[file.next]);
}

void CloseTextFile(TextFile& file) {
  SetIoError(System->Close(file.handle));
}
