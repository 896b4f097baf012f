// Fuzz target: any bytes as a lines file, checked and repaired. The check
// and the repair never crash; after the repair no finding that it repairs
// is left, and every text of the file (CR LF, LF and CR each ending one, the
// byte order mark aside) is kept in order, empty ones aside; a repair with
// equal odds leaves every line of at most 251 bytes the same length.
// Input: a byte whose bits choose --keep-empty (bit 0) and --equal-odds
// (bit 1), then the file.
#include <string>
#include <vector>

#include "lines/line_scan.h"
#include "lines/repair.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The texts that fix keeps: byte order marks at the front of the first one
// go too, as it becomes the start of the file.
std::vector<std::string> Texts(const std::string& bytes, bool keep_empty, bool trim_padding) {
  std::vector<std::string> texts;
  ForEachText(bytes, [&](std::string_view text, bool) {
    while (texts.empty() && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::string kept(text);
    if (trim_padding) kept.erase(kept.find_last_not_of(' ') + 1);
    if (keep_empty || !IsEmptyText(text)) texts.push_back(kept);
  });
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputBytes input(data, size);
  const uint32_t choice = input.Byte();
  const std::string file = input.Take(input.Left());
  RepairOptions options;
  options.keep_empty = (choice & 1) != 0;
  options.equal_odds = (choice & 2) != 0;

  const ScanReport before = ScanLines(file, true);
  uint64_t sum = 0;
  for (const uint64_t bytes : before.line_bytes) sum += bytes;
  FUZZ_EXPECT(sum == file.size(), std::to_string(sum));

  std::string repaired;
  const RepairSummary summary =
      Repair(file, options, [&](std::string_view piece) { repaired.append(piece); });
  FUZZ_EXPECT(summary.size == repaired.size(), std::to_string(summary.size));
  FUZZ_EXPECT(summary.Changed() || repaired == file, Escaped(repaired));
  const uint64_t kept_empty =
      options.keep_empty ? before.counts[static_cast<size_t>(FindingKind::kEmptyLine)] : 0;
  if (!summary.Changed()) FUZZ_EXPECT(before.Repairable() == kept_empty, Escaped(file));

  const ScanReport after = ScanLines(repaired);
  for (size_t k = 0; k < kFindingKinds; ++k) {
    const auto kind = static_cast<FindingKind>(k);
    if (!FixRepairs(kind) || (options.keep_empty && kind == FindingKind::kEmptyLine)) continue;
    if (repaired.empty() && kind == FindingKind::kEmptyFile) continue;
    FUZZ_EXPECT(after.counts[k] == 0, std::string(FindingName(kind)) + " in " + Escaped(repaired));
  }
  FUZZ_EXPECT(after.lines == summary.lines, std::to_string(after.lines));
  // Line ends aside, no text is lost, and none comes in.
  const std::vector<std::string> old_texts = Texts(file, options.keep_empty, false);
  const std::vector<std::string> new_texts = Texts(repaired, true, options.equal_odds);
  std::vector<std::string> expected = old_texts;
  if (options.equal_odds)
    for (std::string& text : expected) text.erase(text.find_last_not_of(' ') + 1);
  FUZZ_EXPECT(new_texts == expected, Escaped(file) + " became " + Escaped(repaired));
  if (options.equal_odds && after.lines > 0) {
    for (const Finding& f : after.findings)
      FUZZ_EXPECT(f.kind != FindingKind::kLongLine || summary.pad_to == kShownTextBytes,
                  Escaped(repaired));
    if (after.counts[static_cast<size_t>(FindingKind::kLongLine)] == 0)
      FUZZ_EXPECT(after.least_bytes == after.greatest_bytes, Escaped(repaired));
  }
  return 0;
}
