#include "runtime/source_positions.h"

namespace {

struct SourcePositionEntry {
  uint32_t location;
  SourcePosition position;
};

// The positions of the checks that have stopped the program; a run stops at
// most once, and the rest of the slots serve a stop inside the end sequence.
SourcePositionEntry SourcePositionTable[4];
uint32_t recorded;

const char* BaseName(const char* path) {
  const char* name = path;
  for (const char* at = path; *at != '\0'; ++at)
    if (*at == '/' || *at == '\\') name = at + 1;
  return name;
}

}  // namespace

void RecordSourcePosition(uint32_t location, const char* path, uint32_t line) {
  const uint32_t slots = sizeof SourcePositionTable / sizeof SourcePositionTable[0];
  SourcePositionTable[recorded % slots] = {location, {BaseName(path), line}};
  ++recorded;
}

SourcePosition FindSourcePosition(uint32_t location) {
  for (const SourcePositionEntry& entry : SourcePositionTable)
    if (entry.position.file != nullptr && entry.location == location) return entry.position;
  return {nullptr, 0};
}
