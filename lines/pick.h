// The line the program shows for a given reading of its millisecond
// counter, through the program's own random source and line picker.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/short_string.h"
#include "system/system.h"

struct PickResult {
  bool shown = false;  ///< the program showed a line
  std::string text;    ///< the text of the page's line after " ..."
  int32_t status = 0;  ///< otherwise the status it stopped with
  std::string report;  ///< and its report, without the line end
};

/// The longest path the program can take: pelko.cfg gives it in a short
/// string.
constexpr size_t kLongestLinesPath = kShortStringCapacity;

/// Needs `path` of 1 to kLongestLinesPath bytes. Seeds the program's random
/// source with `tick` and picks the line from the file at `path` as the
/// page does, through `base` for every system service but the counter.
PickResult PickAtTick(const std::string& path, uint32_t tick,
                      const SystemLayer* base = &kPlatformSystem);
