#include "lines/repair.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "lines/line_scan.h"
#include "lines/progress.h"

namespace {

// The one end of a line that the program reads, which a repair writes.
constexpr std::string_view kLineEnd = "\r\n";

enum class End { kNone, kCrLf, kLf, kCr };

// The next CR or LF at or after `at`, or the size; `cached_*` hold the
// last found of each, so that every byte is searched once.
struct EndFinder {
  std::string_view bytes;
  size_t cached_cr = 0, cached_lf = 0;
  bool searched = false;

  size_t Find(size_t from, char byte) const {
    const void* found = std::memchr(bytes.data() + from, byte, bytes.size() - from);
    return found == nullptr ? bytes.size()
                            : static_cast<size_t>(static_cast<const char*>(found) - bytes.data());
  }
  size_t Next(size_t at) {
    if (!searched || cached_cr < at) cached_cr = Find(at, kCr);
    if (!searched || cached_lf < at) cached_lf = Find(at, kLf);
    searched = true;
    return std::min(cached_cr, cached_lf);
  }
};

// Calls `piece` with each text of `bytes` and the end after it.
template <typename Piece>
void ForEachPiece(std::string_view bytes, Piece piece, Progress* progress) {
  size_t at = bytes.substr(0, 3) == kUtf8ByteOrderMark ? 3 : 0;
  EndFinder finder{bytes};
  while (at < bytes.size()) {
    const size_t i = finder.Next(at);
    End end = End::kNone;
    size_t after = i;
    if (i < bytes.size()) {
      if (bytes[i] == kLf) {
        end = End::kLf;
        after = i + 1;
      } else if (i + 1 < bytes.size() && bytes[i + 1] == kLf) {
        end = End::kCrLf;
        after = i + 2;
      } else {
        end = End::kCr;
        after = i + 1;
      }
    }
    piece(bytes.substr(at, i - at), end);
    at = after;
    if (progress != nullptr) progress->Reached(at);
  }
}

// Calls `line` with each text of `bytes` that the repair keeps, as it
// writes it, and the end after it, and `dropped` for each that it leaves
// out. What becomes the start of the file holds no byte order mark either:
// returns whether any such mark went, the file's own at its start aside.
template <typename Line, typename Dropped>
bool ForEachKeptText(std::string_view bytes, bool keep_empty, Line line, Dropped dropped,
                     Progress* progress) {
  bool first = true;  // no line kept yet
  bool marks = false;
  ForEachPiece(
      bytes,
      [&](std::string_view text, End end) {
        while (first && text.substr(0, 3) == kUtf8ByteOrderMark) {
          text.remove_prefix(3);
          marks = true;
        }
        if (!keep_empty && IsEmptyText(text)) {
          dropped();
          return;
        }
        first = false;
        line(text, end);
      },
      progress);
  return marks;
}

}  // namespace

RepairSummary Repair(std::string_view bytes, const RepairOptions& options,
                     const std::function<void(std::string_view)>& sink, Progress* progress) {
  RepairSummary summary;
  if (options.equal_odds) {
    ForEachKeptText(
        bytes, options.keep_empty,
        [&](std::string_view text, End) {
          summary.pad_to = std::max<uint64_t>(summary.pad_to, text.size());
        },
        [] {}, nullptr);
    summary.pad_to = std::min(summary.pad_to, kShownTextBytes);
  }
  const std::string spaces(kShownTextBytes, ' ');
  const bool marks = ForEachKeptText(
      bytes, options.keep_empty,
      [&](std::string_view text, End end) {
        sink(text);
        if (text.size() < summary.pad_to) {
          sink(std::string_view(spaces).substr(0,
                                               static_cast<size_t>(summary.pad_to - text.size())));
          ++summary.padded;
        }
        sink(kLineEnd);
        summary.lf_alone += end == End::kLf;
        summary.cr_alone += end == End::kCr;
        summary.final_end += end == End::kNone;
        ++summary.lines;
        summary.size += std::max<uint64_t>(text.size(), summary.pad_to) + 2;
      },
      [&] { ++summary.empty_dropped; }, progress);
  summary.byte_order_mark = marks || bytes.substr(0, 3) == kUtf8ByteOrderMark;
  return summary;
}
