#include "runtime/standard_files.h"

#include <string.h>

#include "runtime/io_status.h"
#include "runtime/program_end.h"
#include "runtime/text_bytes.h"
#include "system/system.h"

namespace {

// The size of standard output's buffer.
constexpr uint32_t kOutputBufferSize = 128;

// Standard output's buffer: global, since the end procedure that hands over
// what is left in it runs from the end sequence, wherever the program stops.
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

// The end procedure: hands what is left in standard output's buffer to the
// system, after which nothing more is written. Standard input is never read
// as text, so nothing is kept for it. Neither system handle is closed; a
// refused hand-over only leaves its code pending.
void CloseStandardFiles() {
  HandOver();
}

}  // namespace

void StartStandardFiles() {
  output_count = 0;
  EndProcedure = CloseStandardFiles;
}

void WriteText(const char* bytes, uint32_t count) {
  if (PendingIoError != 0) return;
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
  if (PendingIoError != 0) return;
  Put(kCr);
  Put(kLf);
  HandOver();
}

void WriteLine(const char* text) {
  WriteText(text, static_cast<uint32_t>(strlen(text)));
  WriteLineEnd();
}
