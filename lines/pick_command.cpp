/*
 * Turns the command's arguments into picks and prints one line for each tick. The path's length
 * and every --tick are checked before the first pick, so bad arguments print no lines. Ranges then
 * run in the order given, each tick through a PickAtTick of its own, and the first tick at which
 * the program stops ends the command; lines printed before it stay printed.
 */
#include <unistd.h>

#include <cstdio>

#include "lines/arguments.h"
#include "lines/exit_status.h"
#include "lines/pick.h"
#include "lines/quoted_bytes.h"
#include "lines/subcommands.h"

namespace {

const char kUsage[] =
    "Shows the line the program shows when its millisecond counter reads MS,\n"
    "through the program's own random source and line picker: one line\n"
    "\"MS<TAB>TEXT\" for each tick, TEXT as the page shows it after \" ...\":\n"
    "its bytes as they are to a pipe or a file, its control bytes escaped (\\xNN)\n"
    "to a terminal.\n"
    "  --tick MS         a reading of the counter, 0 to 4294967295\n"
    "  --tick FIRST-LAST every reading from FIRST to LAST\n"
    "Exit status: 0 shown, 2 the program stops on the file (its report is shown)\n"
    "or the path is longer than pelko.cfg can hold (255 bytes).\n";

struct TickRange {
  uint32_t first, last;
};

// Reads "5" as 5 to 5 and "3-7" as 3 to 7; "7-3" fails, since the last may not be below the first.
// Sets `range` only on success, so the caller must not read it after false. The limit given to
// ParseNumber keeps both values within the 32 bits they are cast to.
bool ParseTicks(const std::string& text, TickRange& range) {
  unsigned long long first, last;
  const size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!ParseNumber(text, UINT32_MAX, first)) return false;
    last = first;
  } else if (!ParseNumber(text.substr(0, dash), UINT32_MAX, first) ||
             !ParseNumber(text.substr(dash + 1), UINT32_MAX, last) || last < first) {
    return false;
  }
  range = {static_cast<uint32_t>(first), static_cast<uint32_t>(last)};
  return true;
}

}  // namespace

int RunPick(const std::vector<std::string>& args) {
  const Result<Arguments> parsed = ParseArguments(args, {}, {"--tick"});
  if (!parsed || parsed->help || parsed->operands.size() != 1 || parsed->All("--tick").empty())
    return UsageOrHelp("pick", parsed, kUsage);
  const Arguments& arguments = *parsed;
  const std::string& file = arguments.operands[0];
  if (file.empty() || file.size() > kLongestLinesPath)
    return Fail("pick", "the path must have 1 to " + std::to_string(kLongestLinesPath) +
                            " bytes, as pelko.cfg can name it");
  std::vector<TickRange> ranges;
  for (const std::string& text : arguments.All("--tick")) {
    TickRange range;
    if (!ParseTicks(text, range))
      return Fail("pick", "--tick needs MS or FIRST-LAST, whole numbers below 2^32, not " + text);
    ranges.push_back(range);
  }
  // As ls does: a terminal gets the text with its control bytes escaped, as
  // in every message, so that a line cannot drive it; a pipe or a file gets
  // the bytes the page holds.
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  for (const TickRange& range : ranges) {
    // The counter has 64 bits because the last tick may be 4294967295: a 32-bit one would wrap to
    // 0 after it and the loop would never end.
    for (uint64_t tick = range.first; tick <= range.last; ++tick) {
      const PickResult result = PickAtTick(file, static_cast<uint32_t>(tick));
      if (!result.shown)
        return Fail("pick", file + ": at tick " + std::to_string(tick) +
                                " the program stops with status " + std::to_string(result.status) +
                                ": " + result.report);
      std::printf("%llu\t", static_cast<unsigned long long>(tick));
      const std::string text = terminal ? Escaped(result.text) : result.text;
      // Written by length, since a zero byte in the text would end a %s early.
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::putchar('\n');
    }
  }
  return kStatusClean;
}
