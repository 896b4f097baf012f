#include "runtime/text_file.h"

#include "runtime/io_status.h"
#include "runtime/system.h"

namespace {

// Codes of our own.
constexpr int32_t kFileNotOpen = 103;
constexpr int32_t kFileNotOpenForInput = 104;

}  // namespace

void OpenTextFile(TextFile& file, const char* path) {
  file.open = file.ended = false;
  file.next = file.filled = 0;
  const int32_t code = System->Open(path, OpenMode::kReadOnly, &file.handle);
  if (code != 0) {
    SetIoError(code);
    return;
  }
  file.open = true;
}

int PeekByteSlowly(TextFile& file) {
  if (PendingIoError != 0) return kEndOfText;
  if (!file.open) {
    SetIoError(kFileNotOpenForInput);
    return kEndOfText;
  }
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
  if (!file.open) {
    SetIoError(kFileNotOpen);
    return;
  }
  file.open = false;
  SetIoError(System->Close(file.handle));
}
