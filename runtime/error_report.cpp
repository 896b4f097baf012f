/*
 * Formats a run's stop as one line of text in a `ShortString`: code, location, source position
 * when known, exception code when nonzero, and thread id. The closing part is built first, so that
 * its length is known when the file name is fitted in between.
 */
#include "runtime/error_report.h"

namespace {

void AppendHex8(ShortString& to, uint32_t value) {
  // `shift` is signed so that the loop can end at -4; leading zeros stay, 0x40A1 giving
  // "000040A1".
  for (int shift = 28; shift >= 0; shift -= 4)
    Append(to, "0123456789ABCDEF"[(value >> shift) & 15]);
}

uint32_t Length(const char* text) {
  uint32_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// The part of a source path after its last directory, whichever separator
// the compiler wrote.
const char* BaseName(const char* path) {
  const char* name = path;
  for (const char* at = path; *at != '\0'; ++at)
    if (*at == '/' || *at == '\\') name = at + 1;
  return name;
}

}  // namespace

void BuildRunErrorReport(const StopFacts& stop, uint32_t thread_id, ShortString& report) {
  Assign(report, "Runtime error ");
  AppendDecimal(report, stop.code);
  Append(report, " at ");
  AppendHex8(report, stop.location);

  // Everything after the source position, so the position can give way to it.
  ShortString tail;
  Clear(tail);
  if (stop.exception_code != 0) {
    Append(tail, " (Exception ");
    AppendHex8(tail, stop.exception_code);
    Append(tail, ")");
  }
  Append(tail, " TID=");
  AppendDecimal(tail, thread_id);
  Append(tail, ".\r\n");

  const SourcePosition& position = stop.position;
  if (position.file != nullptr) {
    const char* file = BaseName(position.file);
    ShortString line;
    Clear(line);
    Append(line, "#");
    AppendDecimal(line, position.line);
    Append(line, ")");
    const uint32_t fixed = report.length + 2 + line.length + tail.length;
    if (fixed < kShortStringCapacity) {
      uint32_t name = Length(file);
      // A long name loses its end, never the line number or the tail.
      if (name > kShortStringCapacity - fixed) name = kShortStringCapacity - fixed;
      Append(report, " (");
      Append(report, file, name);
      Append(report, line.text, line.length);
    }
  }
  Append(report, tail.text, tail.length);
}
