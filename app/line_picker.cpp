#include "app/line_picker.h"

#include "app/configuration.h"
#include "app/random_source.h"
#include "runtime/byte_scan.h"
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

// The largest i from `at` down to above `low` where bytes[i - 1] and
// bytes[i] are CR LF, or `low`.
int64_t FindPairBelow(const char* bytes, int64_t at, int64_t low) {
  int64_t i = at;
  while (i > low) {
    if (i - 8 >= low && !HasByteBelow(EightBytesAt(bytes + i - 7) ^ (kEveryByte * kLineFeed), 1)) {
      i -= 8;  // no LF among bytes[i - 7] .. bytes[i]
      continue;
    }
    if (static_cast<uint8_t>(bytes[i]) == kLineFeed &&
        static_cast<uint8_t>(bytes[i - 1]) == kCarriageReturn)
      break;
    --i;
  }
  return i;
}

// Takes the steps of the backward scan that the buffer holds and that do not
// end it, as the scan would take them, without asking the system: leaves
// `ScanPos` on the lowest byte so reached, so that the next step reads the
// byte that ends the scan or one the buffer lacks. Needs a step taken that
// did not end the scan.
void StepBackThroughBuffer() {
  int64_t first;
  uint32_t count;
  const char* bytes = BufferedBytes(LinesFile, &first, &count);
  const int64_t at = ScanPos - first;
  if (at < 0 || at >= count) return;
  // A step to the first byte of the file ends the scan.
  const int64_t low = (first > 1 ? first : 1) - first;
  const int64_t i = FindPairBelow(bytes, at, low);
  if (i == at) return;
  PreviousChar = static_cast<uint8_t>(bytes[i + 1]);
  CurrentChar = static_cast<uint8_t>(bytes[i]);
  ScanPos = first + i;
}

// Takes the bytes of the line that the buffer holds below the file's end,
// as the forward read would, without asking the system, up to the byte that
// ends the line; returns the byte taken last, or `previous` when none.
uint8_t TakeBufferedLine(ByteFile& file, ShortString& line, uint8_t previous) {
  int64_t first;
  uint32_t count;
  const char* bytes = BufferedBytes(file, &first, &count);
  const int64_t from = file.position - first;
  if (from < 0 || from >= count || file.size < 0) return previous;
  const int64_t end = file.size - first < count ? file.size - first : count;
  int64_t i = from;
  while (i < end) {
    // A run of bytes that are neither CR nor LF goes into the line whole.
    const int64_t run = i;
    for (;;) {
      i = FindByteBelow(bytes, i, end, kCarriageReturn + 1);
      if (i == end || IsLineEndByte(static_cast<uint8_t>(bytes[i]))) break;
      ++i;  // a control byte below CR that is no line end
    }
    if (i > run) {
      Append(line, bytes + run, static_cast<uint32_t>(i - run));
      previous = static_cast<uint8_t>(bytes[i - 1]);
    }
    if (i == end) break;
    const uint8_t byte = static_cast<uint8_t>(bytes[i]);
    if (previous == kCarriageReturn && byte == kLineFeed) break;
    previous = byte;
    ++i;
  }
  SeekByteFile(file, first + i);
  return previous;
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
    previous = TakeBufferedLine(file, line, previous);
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
    StepBackThroughBuffer();
  }
  ShortString line;
  ReadLineForward(LinesFile, line);
  CloseByteFile(LinesFile);
  CheckIo();
  return line;
}
