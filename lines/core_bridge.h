// Runs the program's own code from the core library inside the tool: the
// platform's system layer with a few services of the tool's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "system/system.h"

/// What the tool's layer gives the program's code.
struct CoreSetting {
  uint32_t tick = 0;       ///< what the millisecond counter reads
  std::string executable;  ///< the running executable's path; "" for the tool's own
  const SystemLayer* base = &kPlatformSystem;  ///< where every other service comes from
};

/// What a run of the program's code left.
struct CoreOutcome {
  bool ended = false;  ///< the code ended the program (a stop) rather than returning
  int32_t status = 0;  ///< the status it ended with
  std::string output;  ///< what it wrote on standard output
  std::string report;  ///< what it wrote on standard error: a stop's report
};

/// Needs no run of it under way, and a `body` that holds no object with a
/// destructor while it runs the program's code (an end of the program jumps
/// past it). Runs `body` with `System` pointing at a layer that is
/// `setting.base`, except that the millisecond counter reads `setting.tick`,
/// the executable's path is `setting.executable` (when given), writes to
/// standard output and error are collected, and ending the process returns
/// here. Leaves `System` and the pending code as they were before.
CoreOutcome RunInCore(const CoreSetting& setting, const std::function<void()>& body);
