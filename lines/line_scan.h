// What the program makes of a lines file: its lines as the program sees
// them (only a CR LF pair ends one), each line's chance, and every way in
// which the page would differ from what the file's editor meant.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_driver.h"
#include "lines/text_encoding.h"
#include "runtime/text_bytes.h"

class LineJudge;
class Progress;

/// The UTF-8 byte order mark.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

/// Whether `text` is nothing, or blanks alone.
bool IsEmptyText(std::string_view text);

/// The most bytes of a line's text the page shows.
constexpr uint64_t kShownTextBytes = kShownTextCapacity;

/// The findings of a check, in the order a report lists their kinds.
enum class FindingKind : uint8_t {
  kNotRegular,      ///< not a regular file
  kEmptyFile,       ///< no byte at all: the program stops with 100
  kWideEncoding,    ///< the text is UTF-16 or UTF-32, which the program reads as bytes
  kByteOrderMark,   ///< a UTF-8 byte order mark opens the file
  kNoCrLf,          ///< no CR LF at all, yet CR or LF alone splits the text: one glued line
  kLfAlone,         ///< an LF without a CR before it, which ends no line
  kCrAlone,         ///< a CR without an LF after it, which ends no line
  kLongLine,        ///< a text longer than the page shows
  kCutInCharacter,  ///< the page's cut falls inside a UTF-8 sequence
  kNotUtf8,         ///< bytes that are no UTF-8, which the page's charset shows as it will
  kEmptyLine,       ///< a text of nothing, or of spaces and tabs alone
  kNul,             ///< a NUL byte
  kCtrlZByte,       ///< a Ctrl-Z byte
  kControl,         ///< another control byte (tab aside) or DEL
  kBreakingMarkup,  ///< markup that hides the rest of the page or keeps it inside the fragment
  kOpenElement,     ///< an element left open: the rest of the page is inside it
  kNoFinalEnd,      ///< the last line has no CR LF
  kCount
};
constexpr size_t kFindingKinds = static_cast<size_t>(FindingKind::kCount);

/// The name of a kind for scripts, e.g. "lf-alone".
const char* FindingName(FindingKind kind);

/// Whether `kestavon-lines fix` (without --keep-empty) repairs findings of
/// this kind.
bool FixRepairs(FindingKind kind);

/// Whether a finding of this kind breaks the page: no line, the same one
/// on every page, or a page that loses what follows the fragment.
bool BreaksPage(FindingKind kind);

struct Finding {
  FindingKind kind;
  uint64_t line;    ///< the line, from 1; 0 for the whole file
  uint64_t offset;  ///< the byte of the file it is found at
  std::string message;
};

/// A report keeps this many findings of each kind; it counts them all.
constexpr size_t kKeptFindings = 10;

struct ScanReport {
  uint64_t size = 0;
  uint64_t lines = 0;           ///< lines as the program sees them
  uint64_t least_bytes = 0;     ///< the bytes of the line with the least chance, CR LF included
  uint64_t least_line = 0;      ///< that line (the first of them)
  uint64_t greatest_bytes = 0;  ///< the same for the greatest chance
  uint64_t greatest_line = 0;
  std::array<uint64_t, kFindingKinds> counts{};  ///< findings of each kind
  std::vector<Finding> findings;     ///< the first kKeptFindings of each kind, in byte order
  std::vector<uint64_t> line_bytes;  ///< each line's bytes, when asked for
  /// The wide encoding the text is in, if it is; then no line is looked at
  /// closer, as its bytes are no characters.
  std::optional<WideEncoding> wide_encoding;

  /// All findings, of every kind.
  uint64_t Total() const;
  /// The findings that `fix` repairs.
  uint64_t Repairable() const;
};

/// Returns what the program makes of the lines file `bytes`; with
/// `keep_line_bytes` the report holds each line's size. Reports the bytes
/// done to `progress`, when given. With `markup`, also what each line's
/// markup does to its page, as `markup` judges it.
ScanReport ScanLines(std::string_view bytes, bool keep_line_bytes = false,
                     Progress* progress = nullptr, const LineJudge* markup = nullptr);

/// Adds a finding to `report`: counted, and kept while fewer than
/// kKeptFindings of its kind are.
void AddFinding(ScanReport& report, FindingKind kind, uint64_t line, uint64_t offset,
                std::string message);
