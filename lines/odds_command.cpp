/*
 * Ranks the lines of one file by their share of its bytes. RunOdds opens the input and has one
 * scan count each line's bytes, then Chances sorts those counts and cuts out the texts to print as
 * a list or one JSON object. Once the arguments are parsed, failures leave through OddsFailed, so
 * a script using --json still gets an object. The listed texts are views into the input, which
 * must outlive them.
 */
#include <algorithm>
#include <cstdio>
#include <numeric>

#include "lines/arguments.h"
#include "lines/chance.h"
#include "lines/check_report.h"
#include "lines/exit_status.h"
#include "lines/input_file.h"
#include "lines/json_text.h"
#include "lines/progress.h"
#include "lines/quoted_bytes.h"
#include "lines/subcommands.h"

namespace {

const char kUsage[] =
    "Lists each line's chance of being shown, greatest first: its bytes, CR LF\n"
    "included, over the file's size. A FILE of - reads standard input.\n"
    "  --top N  the first N lines of the list only\n"
    "  --json   one JSON object for scripts\n"
    "Exit status: 0 listed, 2 the file could not be read, or is empty.\n";

// The lines of `report`, of `bytes`, greatest chance first (the first of
// equal ones first), at most `top`; each with its text, CR LF left out.
struct Chance {
  uint64_t line;  // from 1
  // CR LF included, so up to 2 more than text.size(): abc with its CR LF counts 5, which is 10
  // percent of a 50-byte file.
  uint64_t bytes;
  std::string_view text;
};
std::vector<Chance> Chances(std::string_view bytes, const ScanReport& report, uint64_t top) {
  const std::vector<uint64_t>& sizes = report.line_bytes;
  std::vector<uint64_t> starts(sizes.size());
  // A line starts where the sizes before it add up to: sizes 5, 3, 7 give starts 0, 5, 8. The
  // 64-bit zero also sets the type of the sum.
  std::exclusive_scan(sizes.begin(), sizes.end(), starts.begin(), uint64_t{0});
  std::vector<size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorting indexes leaves sizes and starts in file order, so an index still finds both: sizes 3,
  // 5, 5 give 1, 2, 0.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  // The minimum keeps resize from growing the list with zeros when top is beyond its end, as the
  // default of all ones is.
  order.resize(static_cast<size_t>(std::min<uint64_t>(top, order.size())));
  std::vector<Chance> chances;
  for (const size_t line : order) {
    // Every line lies within `bytes`: its start and size fit a size_t.
    std::string_view text =
        bytes.substr(static_cast<size_t>(starts[line]), static_cast<size_t>(sizes[line]));
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
    chances.push_back({line + 1, sizes[line], text});
  }
  return chances;
}

// Says that odds could not be done, why: on standard error, and, for
// `json`, as its members "error" and "status" on standard output.
int OddsFailed(const std::string& why, nlohmann::ordered_json* json) {
  if (json != nullptr) {
    (*json)["error"] = Escaped(why);  // as the message says it
    (*json)["status"] = kStatusFailed;
    std::printf("%s\n", JsonText(*json).c_str());
  }
  return Fail("odds", why);
}

}  // namespace

int RunOdds(const std::vector<std::string>& args) {
  const Result<Arguments> parsed = ParseArguments(args, {"--json"}, {"--top"});
  if (!parsed || parsed->help || parsed->operands.size() != 1)
    return UsageOrHelp("odds", parsed, kUsage);
  const Arguments& arguments = *parsed;
  const std::string& operand = arguments.operands[0];
  nlohmann::ordered_json members = {{"file", operand}};
  // Null unless --json was given; the object already names the file when an early failure is
  // reported.
  nlohmann::ordered_json* json = arguments.Has("--json") ? &members : nullptr;
  unsigned long long top = ~0ull;
  if (const std::string* given = arguments.Last("--top"); given && !ParseNumber(*given, ~0ull, top))
    return OddsFailed("--top needs a whole number, not " + *given, json);
  const std::string file = InputName(operand);
  InputFile input;
  if (const Result<void> opened = input.Open(operand); !opened)
    return OddsFailed(file + ": " + opened.cause(), json);
  const std::string_view bytes = input.bytes();
  if (bytes.empty())
    return OddsFailed(file + ": empty file: the program stops with status 100 on every request",
                      json);

  Progress progress("weighing " + file, bytes.size());
  const ScanReport report = ScanLines(bytes, true, &progress);
  progress.Done();
  // Asked once the scan is over, as a read can fail anywhere in it and spoil the counts.
  if (input.faulted())
    return OddsFailed(file + ": the file changed or could not be read while weighing it", json);
  const std::vector<Chance> chances = Chances(bytes, report, top);
  if (json != nullptr) {
    members["size"] = report.size;
    members["lines"] = report.lines;
    AddOddsMembers(members, report);
    // Filled before "status" is added: ordered_json keeps its members in a vector, so a new one
    // may move them and leave this reference dangling.
    nlohmann::ordered_json& listed = members["chances"] = nlohmann::ordered_json::array();
    for (const Chance& chance : chances)
      listed.push_back({{"line", chance.line},
                        {"percent", ChancePercent(chance.bytes, report.size)},
                        {"bytes", chance.bytes},
                        {"text", chance.text.substr(0, kShownTextBytes)}});
    members["status"] = kStatusClean;
    std::printf("%s\n", JsonText(members).c_str());
    return kStatusClean;
  }
  std::printf("%s: %s; each line's chance, greatest first:\n", file.c_str(),
              OddsSummary(report).c_str());
  for (const Chance& chance : chances)
    std::printf("line %llu: %s %% (%llu bytes) %s\n", static_cast<unsigned long long>(chance.line),
                PercentText(ChancePercent(chance.bytes, report.size)).c_str(),
                static_cast<unsigned long long>(chance.bytes), Quoted(chance.text, 40).c_str());
  return kStatusClean;
}
