#include "lines/line_scan.h"

#include <algorithm>
#include <cstring>

#include "lines/page_line.h"
#include "lines/progress.h"
#include "lines/quoted_bytes.h"

namespace {

constexpr unsigned char kDel = 0x7F;

// The bytes a line's text can hold without a closer look: none is a control
// byte, DEL, CR or LF, and any above ASCII are UTF-8.
bool PlainBytes(const unsigned char* bytes, size_t count) {
  return IsPrintableUtf8({reinterpret_cast<const char*>(bytes), count});
}

// Records a finding, building its message only when the report keeps it.
template <typename Message>
void Note(ScanReport& report, FindingKind kind, uint64_t line, uint64_t offset, Message message) {
  const size_t k = static_cast<size_t>(kind);
  if (report.counts[k] < kKeptFindings)
    AddFinding(report, kind, line, offset, message());
  else
    ++report.counts[k];
}

// A message shows this many pieces of a glued line, and this many bytes of
// what the page shows of it.
constexpr size_t kShownPieces = 4;
constexpr size_t kPieceBytes = 20;
constexpr size_t kGluedBytes = 40;

// The pieces that CR and LF bytes alone split the text [from, to) into, as
// a message names them: the program shows them as one line. Keeps only the
// pieces and bytes it shows, and counts the rest.
std::string GluedPieces(std::string_view bytes, size_t from, size_t to) {
  std::string_view shown[kShownPieces];
  uint64_t pieces = 0;
  std::string glued;  // one byte more than shown tells that it is cut
  size_t start = from;
  for (size_t i = from; i <= to; ++i) {
    if (i < to && bytes[i] != kCr && bytes[i] != kLf) continue;
    const std::string_view piece = bytes.substr(start, i - start);
    if (!piece.empty()) {
      if (pieces < kShownPieces) shown[pieces] = piece;
      ++pieces;
    }
    if (glued.size() <= kGluedBytes) glued += piece.substr(0, kGluedBytes + 1 - glued.size());
    start = i + 1;
  }
  std::string named;
  const uint64_t named_count = std::min<uint64_t>(pieces, kShownPieces);
  for (uint64_t i = 0; i < named_count; ++i) {
    if (i > 0) named += i + 1 == pieces ? " and " : ", ";
    named += Quoted(shown[i], kPieceBytes);
  }
  if (named_count < pieces) named += " and " + std::to_string(pieces - named_count) + " more";
  return named + " show as one line " + Quoted(glued, kGluedBytes);
}

// A line of the file: its text [from, to), the CR LF after it aside.
struct LineAt {
  std::string_view bytes;  // the whole file
  uint64_t line;           // from 1
  size_t from, to;
  bool whole_file = false;  // the file holds no CR LF: this line is all of it
};

// The bytes of one kind in a line: how many, and the first of them.
struct Seen {
  uint64_t count = 0;
  size_t first = 0;
};

// What one pass over a line finds.
struct LineTally {
  uint64_t text = 0;     // its bytes that are neither CR nor LF
  size_t hidden_at = 0;  // the first of them the page cuts off, when there is one
  size_t text_end = 0;   // the byte after the last of them
  bool blank = true;     // its text is nothing, or blanks alone
  size_t utf8_end = 0;   // the end of the last UTF-8 sequence found
  std::array<Seen, kFindingKinds> seen{};

  const Seen& of(FindingKind kind) const { return seen[static_cast<size_t>(kind)]; }
  void See(FindingKind kind, size_t at) {
    Seen& of = seen[static_cast<size_t>(kind)];
    if (of.count++ == 0) of.first = at;
  }
};

// Adds the bytes [from, to) of a line to `tally`.
void TallyBytes(std::string_view bytes, size_t from, size_t to, LineTally& tally) {
  for (size_t i = from; i < to; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // No CR or LF continues a UTF-8 sequence, so none runs past the line.
    if (c >= 0x80 && i >= tally.utf8_end) {
      const size_t length = Utf8SequenceLength(bytes.substr(i, 4));
      if (length == 0)
        tally.See(FindingKind::kNotUtf8, i);
      else
        tally.utf8_end = i + length;
    }
    if (c == kLf) {
      tally.See(FindingKind::kLfAlone, i);
      continue;
    }
    if (c == kCr) {
      tally.See(FindingKind::kCrAlone, i);
      continue;
    }
    if (tally.text++ == kShownTextBytes) tally.hidden_at = i;
    tally.text_end = i + 1;
    tally.blank = tally.blank && IsBlank(c);
    if (c == 0)
      tally.See(FindingKind::kNul, i);
    else if (c == kCtrlZ)
      tally.See(FindingKind::kCtrlZByte, i);
    else if ((c < 0x20 && c != '\t') || c == kDel)
      tally.See(FindingKind::kControl, i);
  }
}

// One pass over a line, in blocks that each report to `progress`, when
// given, so that a long line (a whole file that LF alone ends) shows how far
// the pass has come.
LineTally TallyLine(const LineAt& at, Progress* progress) {
  constexpr size_t kBlock = 1 << 20;
  LineTally tally;
  for (size_t from = at.from; from < at.to;) {
    const size_t to = std::min(at.to, from + kBlock);
    TallyBytes(at.bytes, from, to, tally);
    if (progress != nullptr) progress->Reached(to);
    from = to;
  }
  return tally;
}

// " (N in this line)" for more than one byte of a kind.
std::string InLine(uint64_t count) {
  return count > 1 ? " (" + std::to_string(count) + " in this line)" : std::string();
}

// CR and LF bytes alone, which glue the pieces between them into one line.
void NoteLoneEnds(const LineAt& at, const LineTally& tally, ScanReport& report) {
  const Seen& lf_alone = tally.of(FindingKind::kLfAlone);
  const Seen& cr_alone = tally.of(FindingKind::kCrAlone);
  // Both messages name the same pieces: made once, when one is kept.
  std::string glued;
  const auto glued_pieces = [&]() -> const std::string& {
    if (glued.empty()) glued = GluedPieces(at.bytes, at.from, at.to);
    return glued;
  };
  if (lf_alone.count > 0)
    Note(report, FindingKind::kLfAlone, at.line, lf_alone.first, [&] {
      return "LF alone ends no line for the program" + InLine(lf_alone.count) + ": " +
             glued_pieces();
    });
  if (cr_alone.count > 0)
    Note(report, FindingKind::kCrAlone, at.line, cr_alone.first, [&] {
      return "CR alone ends no line for the program" + InLine(cr_alone.count) + ": " +
             glued_pieces();
    });
}

// A file with no CR LF at all, whose CR or LF bytes alone split its text
// into pieces, as `tally` of its one line shows: every page shows the same
// text, the pieces glued. Gives true when it is such a file, said.
bool NoteNoCrLf(const LineAt& at, const LineTally& tally, ScanReport& report) {
  const Seen& lf_alone = tally.of(FindingKind::kLfAlone);
  const Seen& cr_alone = tally.of(FindingKind::kCrAlone);
  const size_t first_end = lf_alone.count == 0   ? cr_alone.first
                           : cr_alone.count == 0 ? lf_alone.first
                                                 : std::min(lf_alone.first, cr_alone.first);
  if (!at.whole_file || lf_alone.count + cr_alone.count == 0 || tally.text_end <= first_end)
    return false;
  const char* ends = cr_alone.count == 0   ? "LF alone"
                     : lf_alone.count == 0 ? "CR alone"
                                           : "LF alone and CR alone";
  Note(report, FindingKind::kNoCrLf, at.line, first_end, [&] {
    return std::string("no CR LF in the whole file: ") + ends +
           " ends no line for the program, so it sees one line of " +
           std::to_string(at.to - at.from) + " bytes, and every page shows its first " +
           std::to_string(std::min(tally.text, kShownTextBytes)) +
           " bytes of text: " + GluedPieces(at.bytes, at.from, at.to);
  });
  return true;
}

// A text longer than the page shows: where the page cuts it, and whether
// the cut breaks a character.
void NoteCut(const LineAt& at, const LineTally& tally, ScanReport& report) {
  const std::string shown =
      ShownLineOf(at.bytes.substr(at.from, at.to - at.from)).substr(sizeof kShownLinePrefix - 1);
  Note(report, FindingKind::kLongLine, at.line, tally.hidden_at, [&] {
    return "text of " + std::to_string(tally.text) + " bytes; the page shows its first " +
           std::to_string(kShownTextBytes) + " and cuts here: " + QuotedTail(shown, 24) + " | " +
           Quoted(at.bytes.substr(tally.hidden_at, std::min<size_t>(at.to - tally.hidden_at, 16)),
                  16);
  });
  if (IsUtf8Continuation(static_cast<unsigned char>(at.bytes[tally.hidden_at])))
    Note(report, FindingKind::kCutInCharacter, at.line, tally.hidden_at, [] {
      return std::string(
          "the page's cut falls inside a UTF-8 character: the page ends in a broken character");
    });
}

// A text of nothing, or of blanks alone: its page shows the prefix alone.
void NoteEmptyText(const LineAt& at, const LineTally& tally, ScanReport& report) {
  Note(report, FindingKind::kEmptyLine, at.line, at.from, [&] {
    return std::string(tally.text == 0 ? "empty line" : "line of spaces alone") +
           ": its page shows " + Quoted(kShownLinePrefix) + " alone";
  });
}

// NUL, Ctrl-Z and the other control bytes, which the page holds as they stand.
void NoteControlBytes(const LineAt& at, const LineTally& tally, ScanReport& report) {
  const Seen& nul = tally.of(FindingKind::kNul);
  const Seen& ctrl_z = tally.of(FindingKind::kCtrlZByte);
  const Seen& control = tally.of(FindingKind::kControl);
  if (nul.count > 0)
    Note(report, FindingKind::kNul, at.line, nul.first,
         [&] { return "NUL byte" + InLine(nul.count) + ": the page holds it as it stands"; });
  if (ctrl_z.count > 0)
    Note(report, FindingKind::kCtrlZByte, at.line, ctrl_z.first, [&] {
      return "Ctrl-Z byte" + InLine(ctrl_z.count) +
             ": it ends no text here, the page holds it as it stands";
    });
  if (control.count > 0)
    Note(report, FindingKind::kControl, at.line, control.first, [&] {
      return "control byte " + Quoted(at.bytes.substr(control.first, 1)) + InLine(control.count) +
             ": the page holds it as it stands";
    });
}

// Bytes that are no UTF-8: the page's charset decides what they show as.
void NoteNotUtf8(const LineAt& at, const LineTally& tally, ScanReport& report) {
  const Seen& not_utf8 = tally.of(FindingKind::kNotUtf8);
  if (not_utf8.count == 0) return;
  Note(report, FindingKind::kNotUtf8, at.line, not_utf8.first, [&] {
    return "byte " + HexBytes(at.bytes.substr(not_utf8.first, 1)) + " is not UTF-8" +
           InLine(not_utf8.count) +
           ": the page's charset decides how such bytes show; kestavon-lines fix --from "
           "CHARSET makes a file written in another charset UTF-8 (e.g. --from WINDOWS-1252)";
  });
}

// The closer look at a line that may hold findings; reports how far the
// pass has come to `progress`, when given. Gives true when the line is a
// whole file with no CR LF, of glued pieces: then its line ends and its
// length are that one finding.
bool LookAtLine(const LineAt& at, ScanReport& report, Progress* progress) {
  const LineTally tally = TallyLine(at, progress);
  const bool glued = NoteNoCrLf(at, tally, report);
  if (!glued) NoteLoneEnds(at, tally, report);
  if (!glued && tally.text > kShownTextBytes) NoteCut(at, tally, report);
  if (tally.blank) NoteEmptyText(at, tally, report);
  NoteControlBytes(at, tally, report);
  NoteNotUtf8(at, tally, report);
  return glued;
}

// What the line's markup does to its page, as `judge` finds it.
void NoteMarkup(const LineAt& at, const LineJudge& judge, ScanReport& report) {
  const std::string_view text = at.bytes.substr(at.from, at.to - at.from);
  const LineVerdict verdict = judge.Judge(text);
  if (verdict.level == LineVerdict::kSound) return;
  const bool error = verdict.level == LineVerdict::kError;
  const size_t first = text.find('<');
  Note(report, error ? FindingKind::kBreakingMarkup : FindingKind::kOpenElement, at.line,
       at.from + (first == std::string_view::npos ? 0 : first), [&] {
         return std::string(error ? "markup that breaks the page when this line is shown: "
                                  : "markup left open when this line is shown: ") +
                verdict.what;
       });
}

// Counts one line of `bytes_in_line` bytes, CR LF included.
void CountLine(ScanReport& report, uint64_t bytes_in_line, bool keep_line_bytes) {
  ++report.lines;
  if (report.lines == 1 || bytes_in_line < report.least_bytes) {
    report.least_bytes = bytes_in_line;
    report.least_line = report.lines;
  }
  if (report.lines == 1 || bytes_in_line > report.greatest_bytes) {
    report.greatest_bytes = bytes_in_line;
    report.greatest_line = report.lines;
  }
  if (keep_line_bytes) report.line_bytes.push_back(bytes_in_line);
}

// The offset of the CR of the first CR LF pair at or after `from`, or the
// size when there is none.
size_t NextPair(std::string_view bytes, size_t from) {
  const char* data = bytes.data();
  size_t at = from;
  while (at < bytes.size()) {
    const void* lf = std::memchr(data + at, kLf, bytes.size() - at);
    if (lf == nullptr) break;
    const auto i = static_cast<size_t>(static_cast<const char*>(lf) - data);
    if (i > from && data[i - 1] == kCr) return i - 1;
    at = i + 1;
  }
  return bytes.size();
}

// The finding of a text in a wide encoding, whose pages show a NUL beside
// each letter.
std::string WideEncodingMessage(const WideEncoding& encoding) {
  return std::string(encoding.name) + " text (" +
         (encoding.marked ? "its byte order mark says so" : "by where its NUL bytes fall") +
         "): the program reads bytes, so each page shows NUL bytes between the letters, and "
         "the lines are not the file's; fix leaves it alone until it is UTF-8";
}

// What a report says of each kind, in the order of FindingKind.
struct KindOfFinding {
  const char* name;  // for scripts
  bool repaired;     // by fix, without --keep-empty
  bool breaks;       // the page
};
constexpr KindOfFinding kKinds[kFindingKinds] = {
    {"not-regular", false, false},      {"empty-file", false, true},
    {"wide-encoding", false, false},    {"byte-order-mark", true, false},
    {"no-cr-lf", true, true},           {"lf-alone", true, false},
    {"cr-alone", true, false},          {"long-line", false, false},
    {"cut-in-character", false, false}, {"not-utf-8", false, false},
    {"empty-line", true, false},        {"nul", false, false},
    {"ctrl-z", false, false},           {"control", false, false},
    {"breaking-markup", false, true},   {"open-element", false, false},
    {"no-final-end", true, false},
};

}  // namespace

const char* FindingName(FindingKind kind) {
  return kKinds[static_cast<size_t>(kind)].name;
}

bool FixRepairs(FindingKind kind) {
  return kKinds[static_cast<size_t>(kind)].repaired;
}

bool BreaksPage(FindingKind kind) {
  return kKinds[static_cast<size_t>(kind)].breaks;
}

bool IsEmptyText(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsBlank(static_cast<unsigned char>(c)); });
}

uint64_t ScanReport::Total() const {
  uint64_t total = 0;
  for (const uint64_t count : counts) total += count;
  return total;
}

uint64_t ScanReport::Repairable() const {
  uint64_t total = 0;
  for (size_t k = 0; k < kFindingKinds; ++k)
    if (FixRepairs(static_cast<FindingKind>(k))) total += counts[k];
  return total;
}

void AddFinding(ScanReport& report, FindingKind kind, uint64_t line, uint64_t offset,
                std::string message) {
  const size_t k = static_cast<size_t>(kind);
  if (report.counts[k]++ < kKeptFindings)
    report.findings.push_back({kind, line, offset, std::move(message)});
}

ScanReport ScanLines(std::string_view bytes, bool keep_line_bytes, Progress* progress,
                     const LineJudge* markup) {
  ScanReport report;
  report.size = bytes.size();
  if (bytes.empty()) {
    AddFinding(report, FindingKind::kEmptyFile, 0, 0,
               "empty file: the program stops with status 100 on every request");
    return report;
  }
  report.wide_encoding = FindWideEncoding(bytes);
  if (report.wide_encoding)
    AddFinding(report, FindingKind::kWideEncoding, 0, 0,
               WideEncodingMessage(*report.wide_encoding));
  else if (bytes.substr(0, 3) == kUtf8ByteOrderMark)
    AddFinding(report, FindingKind::kByteOrderMark, 1, 0,
               "UTF-8 byte order mark: the page shows it before line 1's text");
  const bool look = !report.wide_encoding;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = NextPair(bytes, start);
    const bool ended = end < bytes.size();
    const size_t length = end - start;
    CountLine(report, ended ? length + 2 : length, keep_line_bytes);
    const LineAt at = {bytes, report.lines, start, end, start == 0 && !ended};
    bool glued = false;
    if (look && (length == 0 || length > kShownTextBytes || IsBlank(data[start]) ||
                 !PlainBytes(data + start, length)))
      glued = LookAtLine(at, report, progress);
    if (look && markup != nullptr && !glued) NoteMarkup(at, *markup, report);
    if (look && !ended && !glued)
      Note(report, FindingKind::kNoFinalEnd, report.lines, end, [] {
        return std::string("the last line has no CR LF: harmless, but a writer may still be ") +
               "writing it";
      });
    start = ended ? end + 2 : end;
    if (progress != nullptr) progress->Reached(start);
  }
  // Each line's findings were made kind by kind: a reader meets them by byte.
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
  return report;
}
