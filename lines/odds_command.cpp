#include <algorithm>
#include <cstdio>
#include <numeric>

#include "lines/arguments.h"
#include "lines/chance.h"
#include "lines/check_report.h"
#include "lines/exit_status.h"
#include "lines/input_file.h"
#include "lines/progress.h"
#include "lines/quoted_bytes.h"
#include "lines/subcommands.h"

namespace {

const char kUsage[] =
    "Lists each line's chance of being shown, greatest first: its bytes, CR LF\n"
    "included, over the file's size. A FILE of - reads standard input.\n"
    "  --top N  the first N lines of the list only\n"
    "Exit status: 0 listed, 2 the file could not be read, or is empty.\n";

}  // namespace

int RunOdds(const std::vector<std::string>& args) {
  const Result<Arguments> parsed = ParseArguments(args, {}, {"--top"});
  if (!parsed || parsed->help || parsed->operands.size() != 1)
    return UsageOrHelp("odds", parsed, kUsage);
  const Arguments& arguments = *parsed;
  unsigned long long top = ~0ull;
  if (arguments.values.count("--top") != 0 &&
      !ParseNumber(arguments.values.at("--top").back(), ~0ull, top))
    return Fail("odds", "--top needs a whole number, not " + arguments.values.at("--top").back());
  const std::string file = InputName(arguments.operands[0]);
  InputFile input;
  if (const Result<void> opened = input.Open(arguments.operands[0]); !opened)
    return Fail("odds", file + ": " + opened.cause());
  const std::string_view bytes = input.bytes();
  if (bytes.empty())
    return Fail("odds", file + ": empty file: the program stops with status 100 on every request");

  Progress progress("weighing " + file, bytes.size());
  const ScanReport report = ScanLines(bytes, true, &progress);
  progress.Done();
  if (input.faulted())
    return Fail("odds", file + ": the file changed or could not be read while weighing it");
  const std::vector<uint64_t>& sizes = report.line_bytes;
  std::vector<uint64_t> starts(sizes.size());
  std::exclusive_scan(sizes.begin(), sizes.end(), starts.begin(), uint64_t{0});
  std::vector<uint64_t> order(sizes.size());
  std::iota(order.begin(), order.end(), uint64_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](uint64_t a, uint64_t b) { return sizes[a] > sizes[b]; });

  std::printf("%s: %s; each line's chance, greatest first:\n", file.c_str(),
              OddsSummary(report).c_str());
  const uint64_t shown = std::min<uint64_t>(top, order.size());
  for (uint64_t i = 0; i < shown; ++i) {
    const uint64_t line = order[i];
    std::string_view text = bytes.substr(starts[line], sizes[line]);
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
    std::printf("line %llu: %s %% (%llu bytes) %s\n", static_cast<unsigned long long>(line + 1),
                PercentText(ChancePercent(sizes[line], report.size)).c_str(),
                static_cast<unsigned long long>(sizes[line]), Quoted(text, 40).c_str());
  }
  return kStatusClean;
}
