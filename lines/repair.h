// The repair of a lines file: every LF alone and CR alone becomes a CR LF
// pair, a byte order mark at the start goes, lines of nothing (or of spaces
// and tabs alone) go, the last line gets its CR LF; on request every line is
// padded with spaces to one length, so that all have the same chance.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

class Progress;

struct RepairOptions {
  bool keep_empty = false;  ///< keep the lines of nothing
  bool equal_odds = false;  ///< pad each line's text to the longest (at most 251 bytes)
};

/// What a repair changed.
struct RepairSummary {
  bool byte_order_mark = false;  ///< the byte order mark went
  uint64_t lf_alone = 0;         ///< LF-alone ends made CR LF
  uint64_t cr_alone = 0;         ///< CR-alone ends made CR LF
  uint64_t final_end = 0;        ///< 1 when the last line got its CR LF
  uint64_t empty_dropped = 0;    ///< lines of nothing left out
  uint64_t padded = 0;           ///< lines padded with spaces
  uint64_t pad_to = 0;           ///< the text length padded to, with equal_odds
  uint64_t lines = 0;            ///< the lines written
  uint64_t size = 0;             ///< the bytes written

  /// Whether the repaired bytes differ from the old.
  bool Changed() const {
    return byte_order_mark || lf_alone || cr_alone || final_end || empty_dropped || padded;
  }
};

/// Hands the repaired bytes of `bytes` to `sink`, in order, in pieces, and
/// returns what changed; the pieces are exactly `bytes` when nothing did.
/// Reports the bytes done to `progress`, when given.
RepairSummary Repair(std::string_view bytes, const RepairOptions& options,
                     const std::function<void(std::string_view)>& sink,
                     Progress* progress = nullptr);
