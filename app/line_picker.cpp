#include "app/line_picker.h"

#include "app/configuration.h"
#include "app/random_source.h"
#include "runtime/io_status.h"

ByteFile LinesFile;
int64_t ScanPos;
uint8_t CurrentChar;
uint8_t PreviousChar;

namespace {

constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;

bool IsLineEndByte(uint8_t byte) {
  return byte == kCarriageReturn || byte == kLineFeed;
}

// Whether the scan stopped on a CR LF pair, rather than at the first byte.
bool StoppedAtPair() {
  return CurrentChar == kCarriageReturn && PreviousChar == kLineFeed;
}

}  // namespace

void ReadLineForward(ByteFile& file, ShortString& line) {
  Clear(line);
  uint8_t previous = 0;  // neither CR nor LF
  if (!StoppedAtPair()) {
    // The scan ended on the first byte of the file, which thus opens the
    // chosen line; it is taken as if read here.
    previous = CurrentChar;
    if (!IsLineEndByte(previous)) Append(line, static_cast<char>(previous));
  }
  for (;;) {
    const bool at_end = AtEndOfByteFile(file);
    CheckIo();
    if (at_end) return;
    const uint8_t byte = ReadByte(file);
    CheckIo();
    if (!IsLineEndByte(byte)) Append(line, static_cast<char>(byte));
    if (previous == kCarriageReturn && byte == kLineFeed) return;
    previous = byte;
  }
}

ShortString PickRandomLine() {
  BindByteFile(LinesFile, LinesFilePath);
  OpenByteFile(LinesFile);
  CheckIo();
  const int64_t size = ByteFileSize(LinesFile);
  CheckIo();
  ScanPos = static_cast<int64_t>(RandomBelow64(static_cast<uint64_t>(size)));
  // Scan back to the CR LF pair wholly below the draw, or to the first byte.
  for (;;) {
    PreviousChar = CurrentChar;
    if (ScanPos > 0) --ScanPos;
    SeekByteFile(LinesFile, ScanPos);
    CheckIo();
    CurrentChar = ReadByte(LinesFile);
    CheckIo();
    if (StoppedAtPair() || ScanPos == 0) break;
  }
  ShortString line;
  ReadLineForward(LinesFile, line);
  CloseByteFile(LinesFile);
  CheckIo();
  return line;
}
