// Fuzz target: any bytes as a lines file, checked and repaired. The check
// and the repair never crash; the check's lines are the program's (the
// picker's reference answer holds each of them whole); after the repair no
// finding that it repairs is left, and every text of the file (CR LF, LF and
// CR each ending one, the byte order mark aside) is kept in order, empty ones
// aside; a repair with equal odds leaves every line of at most 251 bytes the
// same length. Each line the check calls not UTF-8 is one that a decoder of
// code points rejects, and no other, and so for NUL, Ctrl-Z and the other
// control bytes; a text of ASCII lines, written in UTF-16
// or UTF-32, is found to be so. Each line's markup is judged in its page,
// and a line without a < has no finding of markup; the page with the line
// made textless does what the page with the line does.
// Input: a byte whose bits choose --keep-empty (bit 0) and --equal-odds
// (bit 1), then the file.
#include <algorithm>
#include <string>
#include <vector>

#include "lines/line_scan.h"
#include "lines/page_line.h"
#include "lines/repair.h"
#include "lines/text_encoding.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/line_oracle.h"

namespace {

// The target's own bytes, apart from the tool's.
constexpr char kMark[] = "\xEF\xBB\xBF";

// The texts of `bytes`, a byte at a time: a CR LF pair, an LF alone and a CR
// alone each end one; after the last end, a text only if bytes follow.
std::vector<std::string> SplitTexts(const std::string& bytes) {
  std::vector<std::string> texts;
  std::string text;
  bool open = false;  // bytes have come since the last end
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char byte = bytes[i];
    if (byte != kCr && byte != kLf) {
      text += byte;
      open = true;
      continue;
    }
    if (byte == kCr && i + 1 < bytes.size() && bytes[i + 1] == kLf) ++i;
    texts.push_back(text);
    text.clear();
    open = false;
  }
  if (open) texts.push_back(text);
  return texts;
}

// The texts that fix keeps: the file's byte order mark is none of them, and
// more at the front of the first one go too, as it becomes the start of the
// file.
std::vector<std::string> Texts(const std::string& bytes, bool keep_empty, bool trim_padding) {
  const bool marked = bytes.compare(0, 3, kMark) == 0;
  std::vector<std::string> texts;
  for (std::string text : SplitTexts(marked ? bytes.substr(3) : bytes)) {
    while (texts.empty() && text.compare(0, 3, kMark) == 0) text.erase(0, 3);
    const bool empty = IsEmptyText(text);
    if (trim_padding) text.erase(text.find_last_not_of(' ') + 1);
    if (keep_empty || !empty) texts.push_back(text);
  }
  return texts;
}

// The text the program shows of the line [from, from + count) of `file`:
// its CR and LF bytes dropped, at most 255 bytes.
std::string ShownText(const std::string& file, uint64_t from, uint64_t count) {
  std::string text;
  for (uint64_t i = from; i < from + count && text.size() < 255; ++i)
    if (file[i] != kCr && file[i] != kLf) text += file[i];
  return text;
}

// The reference answer costs a pass over the file: this many lines of a
// file, spread over it, the last among them, are held against it.
constexpr uint64_t kOracleLines = 48;

// Each line the check reports (of those held against the reference) is one
// the program takes whole for a draw of its first byte and of its last.
void ExpectTheProgramsLines(const std::string& file, const ScanReport& report) {
  const uint64_t count = report.line_bytes.size();
  const uint64_t step = count / kOracleLines + 1;
  uint64_t from = 0;
  for (uint64_t i = 0; i < count; from += report.line_bytes[i], ++i) {
    if (i % step != 0 && i + 1 != count) continue;
    const uint64_t bytes = report.line_bytes[i];
    FUZZ_EXPECT(bytes > 0, std::to_string(i));
    const std::string expected = ShownText(file, from, bytes);
    FUZZ_EXPECT(LineHoldingByte(file, from) == expected,
                "line " + std::to_string(i + 1) + " " + Escaped(expected) + " of " + Escaped(file));
    FUZZ_EXPECT(LineHoldingByte(file, from + bytes - 1) == expected,
                "line " + std::to_string(i + 1) + " " + Escaped(expected) + " of " + Escaped(file));
  }
}

// Whether `bytes` decode to code points: each sequence a lead byte with as
// many leading ones as it has bytes (2 to 4), the rest 10xxxxxx, the code
// point no shorter written than it could be, no surrogate, at most U+10FFFF.
bool DecodesAsUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned lead = static_cast<unsigned char>(bytes[i]);
    size_t count = 0;
    while (count < 8 && (lead & (0x80u >> count)) != 0) ++count;
    if (count == 0) {
      ++i;
      continue;
    }
    if (count == 1 || count > 4 || i + count > bytes.size()) return false;
    uint32_t point = lead & (0x7Fu >> count);
    for (size_t k = 1; k < count; ++k) {
      const unsigned next = static_cast<unsigned char>(bytes[i + k]);
      if ((next >> 6) != 2) return false;
      point = (point << 6) | (next & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[count] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
      return false;
    i += count;
  }
  return true;
}

// The lines of `file`, as the check counted them, of which `holds` is true
// (of the text, its CR LF aside).
template <typename Holds>
uint64_t LinesThat(const std::string& file, const ScanReport& report, Holds holds) {
  uint64_t lines = 0, from = 0;
  for (const uint64_t bytes : report.line_bytes) {
    std::string_view text = std::string_view(file).substr(from, bytes);
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
    lines += holds(text);
    from += bytes;
  }
  return lines;
}

// The lines of `file` that hold a byte of which `is` is true.
template <typename Is>
uint64_t LinesWithByte(const std::string& file, const ScanReport& report, Is is) {
  return LinesThat(file, report, [&](std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [&](char c) { return is(static_cast<unsigned char>(c)); });
  });
}

// A control byte that is no finding of a kind of its own: neither a tab,
// nor NUL, Ctrl-Z, CR or LF; or DEL.
bool IsOtherControl(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != 0 && c != 0x1A && c != kCr && c != kLf) || c == 0x7F;
}

// `text` with each byte widened to `width` bytes, the byte itself first.
std::string Widened(const std::string& text, size_t width) {
  std::string wide;
  for (const char c : text) wide += c + std::string(width - 1, '\0');
  return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputBytes input(data, size);
  const uint32_t choice = input.Byte();
  const std::string file = input.Take(input.Left());
  RepairOptions options;
  options.keep_empty = (choice & 1) != 0;
  options.equal_odds = (choice & 2) != 0;

  const LineJudge markup(kExampleHead);
  const ScanReport before = ScanLines(file, true, nullptr, &markup);
  uint64_t sum = 0;
  for (const uint64_t bytes : before.line_bytes) sum += bytes;
  FUZZ_EXPECT(sum == file.size(), std::to_string(sum));
  FUZZ_EXPECT(before.lines == before.line_bytes.size(), std::to_string(before.lines));
  ExpectTheProgramsLines(file, before);
  // Each line that holds bytes of a kind is found, and no other.
  if (!before.wide_encoding) {
    const auto count = [&](FindingKind kind) { return before.counts[static_cast<size_t>(kind)]; };
    const auto not_utf8 = [](std::string_view text) { return !DecodesAsUtf8(text); };
    FUZZ_EXPECT(count(FindingKind::kNotUtf8) == LinesThat(file, before, not_utf8), Escaped(file));
    FUZZ_EXPECT(count(FindingKind::kNul) ==
                    LinesWithByte(file, before, [](unsigned char c) { return c == 0; }),
                Escaped(file));
    FUZZ_EXPECT(count(FindingKind::kCtrlZByte) ==
                    LinesWithByte(file, before, [](unsigned char c) { return c == 0x1A; }),
                Escaped(file));
    FUZZ_EXPECT(count(FindingKind::kControl) == LinesWithByte(file, before, IsOtherControl),
                Escaped(file));
  }
  for (const Finding& finding : before.findings)
    if (finding.kind == FindingKind::kBreakingMarkup || finding.kind == FindingKind::kOpenElement)
      FUZZ_EXPECT(file[finding.offset] == '<',
                  Escaped(file) + " at " + std::to_string(finding.offset));
  for (uint64_t line = 0, start = 0; line < before.lines; start += before.line_bytes[line++]) {
    std::string_view text = std::string_view(file).substr(start, before.line_bytes[line]);
    if (text.find('<') == std::string_view::npos) continue;
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
    const std::string shown = ShownLineOf(text);
    const LineVerdict parsed = markup.JudgeShown(shown);
    const LineVerdict textless = markup.JudgeShown(TextlessLine(shown));
    FUZZ_EXPECT(parsed.level == textless.level && parsed.what == textless.what,
                Escaped(shown) + ": " + parsed.what + " | textless: " + textless.what);
  }
  const bool ascii_lines = file.size() >= 2 && file.find(kLf) != std::string::npos &&
                           std::all_of(file.begin(), file.end(), [](char c) {
                             const auto byte = static_cast<unsigned char>(c);
                             return byte > 0 && byte < 0x80;
                           });
  if (ascii_lines) {
    for (const size_t width : {size_t{2}, size_t{4}}) {
      const std::optional<WideEncoding> found = FindWideEncoding(Widened(file, width));
      FUZZ_EXPECT(found && found->name == (width == 2 ? "UTF-16LE" : "UTF-32LE"),
                  Escaped(file) + " widened to " + std::to_string(width));
    }
  }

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
  if (options.equal_odds) {
    uint64_t longest = 0;
    for (const std::string& text : old_texts) longest = std::max<uint64_t>(longest, text.size());
    FUZZ_EXPECT(summary.pad_to == std::min(longest, kShownTextBytes),
                std::to_string(summary.pad_to) + " for " + Escaped(file));
  }
  std::vector<std::string> expected = old_texts;
  if (options.equal_odds)
    for (std::string& text : expected) text.erase(text.find_last_not_of(' ') + 1);
  FUZZ_EXPECT(new_texts == expected, Escaped(file) + " became " + Escaped(repaired));
  // The check looks no closer at the lines of a wide text (NUL bytes on one
  // side of each pair, found anew once the repair moves them).
  if (options.equal_odds && after.lines > 0 && !after.wide_encoding) {
    for (const Finding& f : after.findings)
      FUZZ_EXPECT(f.kind != FindingKind::kLongLine || summary.pad_to == kShownTextBytes,
                  Escaped(repaired));
    if (after.counts[static_cast<size_t>(FindingKind::kLongLine)] == 0)
      FUZZ_EXPECT(after.least_bytes == after.greatest_bytes, Escaped(repaired));
  }
  return 0;
}
