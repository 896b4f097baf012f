#include "app/line_picker.h"

#include "app/random_source.h"
#include "runtime/byte_file.h"
#include "runtime/byte_scan.h"
#include "runtime/io_status.h"
#include "runtime/text_bytes.h"

namespace {

// Where the backward scan stands; the forward read starts from it.
struct LineScan {
  // The draw; then the position the backward scan read last; after the
  // scan, the CR of the pair that ends the line before the chosen one, or 0.
  int64_t scan_pos;
  uint8_t current_char;   // the byte at scan_pos, as the scan read it
  uint8_t previous_char;  // the byte the scan read one step earlier; 0 at first
};

bool IsLineEndByte(uint8_t byte) {
  return byte == kCr || byte == kLf;
}

// Whether the scan stopped on a CR LF pair, rather than at the first byte.
bool StoppedAtPair(const LineScan& scan) {
  return scan.current_char == kCr && scan.previous_char == kLf;
}

// The largest i from `at` down to above `low` where bytes[i - 1] and
// bytes[i] are CR LF, or `low`.
int64_t FindPairBelow(const char* bytes, int64_t at, int64_t low) {
  int64_t i = at;
  while (i > low) {
    if (i - 8 >= low && !HasByteBelow(EightBytesAt(bytes + i - 7) ^ (kEveryByte * kLf), 1)) {
      i -= 8;  // no LF among bytes[i - 7] .. bytes[i]
      continue;
    }
    if (static_cast<uint8_t>(bytes[i]) == kLf && static_cast<uint8_t>(bytes[i - 1]) == kCr) break;
    --i;
  }
  return i;
}

// Takes the steps of the backward scan that the buffer holds and that do not
// end it, as the scan would take them, without asking the system: leaves the
// scan position on the lowest byte so reached, so that the next step reads
// the byte that ends the scan or one the buffer lacks. Needs a step taken
// that did not end the scan.
void StepBackThroughBuffer(const ByteFile& file, LineScan& scan) {
  int64_t first;
  uint32_t count;
  const char* bytes = BufferedBytes(file, &first, &count);
  const int64_t at = scan.scan_pos - first;
  if (at < 0 || at >= count) return;
  // A step to the first byte of the file ends the scan.
  const int64_t low = (first > 1 ? first : 1) - first;
  const int64_t i = FindPairBelow(bytes, at, low);
  if (i == at) return;
  scan.previous_char = static_cast<uint8_t>(bytes[i + 1]);
  scan.current_char = static_cast<uint8_t>(bytes[i]);
  scan.scan_pos = first + i;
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
      i = FindByteBelow(bytes, i, end, kCr + 1);
      if (i == end || IsLineEndByte(static_cast<uint8_t>(bytes[i]))) break;
      ++i;  // a control byte below CR that is no line end
    }
    if (i > run) {
      Append(line, bytes + run, static_cast<uint32_t>(i - run));
      previous = static_cast<uint8_t>(bytes[i - 1]);
    }
    if (i == end) break;
    const uint8_t byte = static_cast<uint8_t>(bytes[i]);
    if (previous == kCr && byte == kLf) break;
    previous = byte;
    ++i;
  }
  SeekByteFile(file, first + i);
  return previous;
}

// Scans back from the draw in `scan.scan_pos` to the CR LF pair wholly below
// it, or to the first byte, leaving `file` just behind the byte it stopped at.
void ScanBack(ByteFile& file, LineScan& scan) {
  for (;;) {
    scan.previous_char = scan.current_char;
    if (scan.scan_pos > 0) --scan.scan_pos;
    SeekByteFile(file, scan.scan_pos);
    CheckIo();
    scan.current_char = ReadByte(file);
    CheckIo();
    if (StoppedAtPair(scan) || scan.scan_pos == 0) break;
    StepBackThroughBuffer(file, scan);
  }
}

// Needs `file` just behind the byte the finished scan stopped at. Leaves in
// `line` the text from there to the end of the chosen line.
void ReadLineForward(ByteFile& file, const LineScan& scan, ShortString& line) {
  Clear(line);
  uint8_t previous = 0;  // neither CR nor LF
  if (!StoppedAtPair(scan)) {
    // The scan ended on the first byte of the file, which thus opens the
    // chosen line; it is taken as if read here.
    previous = scan.current_char;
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
    if (previous == kCr && byte == kLf) return;
    previous = byte;
  }
}

}  // namespace

ShortString PickRandomLine(const ShortString& path, ByteFile& lines_file, char* block) {
  BindByteFile(lines_file, path, block);
  OpenByteFile(lines_file);
  CheckIo();
  const int64_t size = ByteFileSize(lines_file);
  CheckIo();
  LineScan scan = {static_cast<int64_t>(RandomBelow64(static_cast<uint64_t>(size))), 0, 0};
  ScanBack(lines_file, scan);
  ShortString line;
  ReadLineForward(lines_file, scan, line);
  // The exit would close it too, but a process that runs more than one
  // request must leave no handle behind.
  CloseByteFile(lines_file);
  CheckIo();
  return line;
}
