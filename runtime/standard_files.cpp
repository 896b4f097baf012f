#include "runtime/standard_files.h"

#include <string.h>

#include "runtime/io_status.h"
#include "runtime/program_end.h"
#include "runtime/system.h"

namespace {

// A code of our own: a write to a text file that is not open for writing.
constexpr int32_t kFileNotOpenForOutput = 105;

bool output_open;
uint32_t output_count;
char output_buffer[kOutputBufferSize];

void HandOver() {
  if (output_count == 0) return;
  const int32_t code = System->Write(kStdOutput, output_buffer, output_count);
  output_count = 0;  // refused bytes are dropped, not retried
  SetIoError(code);
}

void Put(char byte) {
  output_buffer[output_count++] = byte;
  if (output_count == kOutputBufferSize) HandOver();
}

bool CanWrite() {
  if (PendingIoError != 0) return false;
  if (output_open) return true;
  SetIoError(kFileNotOpenForOutput);
  return false;
}

}  // namespace

void StartStandardFiles() {
  output_open = true;
  output_count = 0;
  EndProcedure = CloseStandardFiles;
}

void WriteText(const char* bytes, uint32_t count) {
  if (!CanWrite()) return;
  while (count > 0) {
    uint32_t room = kOutputBufferSize - output_count;
    if (room > count) room = count;
    memcpy(output_buffer + output_count, bytes, room);
    output_count += room;
    bytes += room;
    count -= room;
    if (output_count == kOutputBufferSize) HandOver();
  }
}

void WriteLineEnd() {
  if (!CanWrite()) return;
  Put('\r');
  Put('\n');
  HandOver();
}

void WriteLine(const char* text) {
  WriteText(text, static_cast<uint32_t>(strlen(text)));
  WriteLineEnd();
}

void CloseStandardFiles() {
  if (output_open) {
    HandOver();
    output_open = false;
  }
}
