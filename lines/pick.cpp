#include "lines/pick.h"

#include "app/line_picker.h"
#include "app/random_source.h"
#include "lines/core_bridge.h"
#include "runtime/short_string.h"

namespace {

// What the run hands back; the bridge runs plain functions.
ShortString lines_path;
ShortString page_line;

void PickLikeThePage() {
  SeedRandom();
  const ShortString chosen = PickRandomLine(lines_path);
  // The page's line: " ..." and the chosen line, cut as the page cuts it.
  Assign(page_line, " ...");
  Append(page_line, chosen.text, chosen.length);
}

}  // namespace

PickResult PickAtTick(const std::string& path, uint32_t tick, const SystemLayer* base) {
  Assign(lines_path, path.c_str());
  Clear(page_line);
  CoreSetting setting;
  setting.tick = tick;
  setting.base = base;
  const CoreOutcome outcome = RunInCore(setting, PickLikeThePage);
  PickResult result;
  if (outcome.ended) {
    result.status = outcome.status;
    result.report = outcome.report;
    while (!result.report.empty() && (result.report.back() == '\n' || result.report.back() == '\r'))
      result.report.pop_back();
    return result;
  }
  result.shown = true;
  result.text.assign(page_line.text + 4, page_line.length - 4);
  return result;
}
