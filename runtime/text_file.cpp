#include "runtime/text_file.h"

#include "runtime/io_status.h"
#include "runtime/system.h"

void OpenTextFile(TextFile& file, const char* path, uint32_t length) {
  file.ended = false;
  file.next = file.filled = 0;
  SetIoError(System->Open(path, length, OpenMode::kReadOnly, &file.handle));
}

int PeekByteSlowly(TextFile& file) {
  if (PendingIoError != 0) return kEndOfText;
  if (file.next == file.filled) {
    if (file.ended) return kEndOfText;
    uint32_t got = 0;
    const int32_t code = System->Read(file.handle, file.buffer, kTextBufferSize, &got);
    file.next = file.filled = 0;
    if (code != 0) {
      SetIoError(code);
      return kEndOfText;
    }
    file.filled = got;
    if (got == 0) {
      file.ended = true;
      return kEndOfText;
    }
  }
  return static_cast<unsigned char>(file.buffer[file.next]);
}

void CloseTextFile(TextFile& file) {
  SetIoError(System->Close(file.handle));
}
