/*
 * Runs the program's own seeding and picking inside RunInCore, with the counter reading fixed at
 * the given tick, and turns the outcome into a PickResult: a stop gives its status and report, a
 * finished run the page's line without its prefix.
 */
#include "lines/pick.h"

#include "app/line_picker.h"
#include "app/page_driver.h"
#include "app/random_source.h"
#include "lines/core_bridge.h"
#include "lines/line_end.h"
#include "runtime/short_string.h"

namespace {

// The bytes before the chosen line's text on the page's line.
constexpr uint32_t kShownPrefixBytes = kShortStringCapacity - kShownTextCapacity;

}  // namespace

PickResult PickAtTick(const std::string& path, uint32_t tick, const SystemLayer* base) {
  ShortString lines_path;
  Assign(lines_path, path.c_str());
  ShortString page_line;
  Clear(page_line);
  ByteFile lines_file;  // room for the program's code
  char block[kByteBlockSize];
  CoreSetting setting;
  setting.tick = tick;
  setting.base = base;
  const CoreOutcome outcome = RunInCore(setting, [&] {
    SeedRandom();
    page_line = ShownLine(PickRandomLine(lines_path, lines_file, block));
  });
  PickResult result;
  if (outcome.ended) {
    result.status = outcome.status;
    result.report = TrimLineEnd(outcome.report);
    return result;
  }
  result.shown = true;
  // The prefix goes by length: a page line " ...end" of 7 bytes gives "end".
  result.text.assign(page_line.text + kShownPrefixBytes, page_line.length - kShownPrefixBytes);
  return result;
}
