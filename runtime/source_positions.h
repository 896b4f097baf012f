// Source positions of code locations, for the run-time error report.
#pragma once

#include <stdint.h>

/// A place in the program's sources: a file's base name and a line in it.
struct SourcePosition {
  const char* file;  ///< NUL-ended base name; null when unknown
  uint32_t line;
};

/// Remembers that `location` lies at `line` of the source file `path` (a
/// path or a base name, NUL-ended, kept as given and never freed).
void RecordSourcePosition(uint32_t location, const char* path, uint32_t line);

/// Returns the source position recorded for `location`, or one whose file is
/// null when none is.
SourcePosition FindSourcePosition(uint32_t location);
