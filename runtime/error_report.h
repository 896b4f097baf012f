// The one-line report of a run-time error stop.
#pragma once

#include <stdint.h>

#include "runtime/short_string.h"

/// A place in the program's sources: a file and a line in it.
struct SourcePosition {
  const char* file;  ///< NUL-ended path or base name; null when unknown
  uint32_t line;
};

/// What a run-time error stop reports.
struct StopFacts {
  int32_t code;             ///< the run-time error, and the exit status
  uint32_t location;        ///< the code location of the stop; never 0
  uint32_t exception_code;  ///< the fault's code; 0 for a stop at a check
  SourcePosition position;  ///< the check's source position; file null for a fault
};

/// The most bytes a report takes.
constexpr uint32_t kMostReportBytes = kShortStringCapacity;

/// Leaves in `report` the line that reports `stop` in thread `thread_id`,
/// ended by ".", CR and LF; always within 255 characters, a source position
/// giving way to the rest.
void BuildRunErrorReport(const StopFacts& stop, uint32_t thread_id, ShortString& report);
