/*
 * Turns bytes into text for messages. TerminalControls marks the bytes to hide, piece by piece,
 * and Escape writes those through HexBytes and copies the rest. Quoted and QuotedTail ask
 * LetterAcross where to cut before they escape, so the cut splits no UTF-8 letter.
 */
#include "lines/quoted_bytes.h"

#include <cstdio>
#include <utility>

#include "lines/text_encoding.h"
#include "runtime/terminal_controls.h"

namespace {

// The whole UTF-8 letter of `bytes` that a cut at `at` would split, as
// [first, end); first == end == at when the cut splits none.
std::pair<size_t, size_t> LetterAcross(std::string_view bytes, size_t at) {
  // A UTF-8 letter has at most four bytes, so one across the cut starts one to three bytes before
  // it. In C4 9B C4 9B a cut at 3 finds the letter at 2 and gives [2, 4).
  for (size_t back = 1; back <= 3 && back <= at; ++back) {
    const size_t length = Utf8SequenceLength(bytes.substr(at - back, 4));
    if (length != 0)
      return length > back ? std::pair(at - back, at - back + length) : std::pair(at, at);
  }
  return {at, at};
}

// `bytes` with the rule's control bytes escaped, and, when `quote`, the
// double quote and the backslash.
std::string Escape(std::string_view bytes, bool quote = true) {
  const std::vector<bool> control = TerminalControls(bytes);
  std::string shown;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char byte = bytes[i];
    if (control[i]) {
      shown += HexBytes(bytes.substr(i, 1));
    } else {
      if (quote && (byte == '"' || byte == '\\')) shown += '\\';
      shown += byte;
    }
  }
  return shown;
}

}  // namespace

std::vector<bool> TerminalControls(std::string_view bytes) {
  std::vector<bool> control(bytes.size(), false);
  const bool utf8 = CountsAsUtf8(bytes.data(), bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const TextPiece piece = PieceAt(bytes.data(), bytes.size(), at, utf8);
    // The inner loop moves `at` on, so a two-byte control gets two marks, and a piece of length
    // zero would never end the outer loop.
    for (const size_t end = at + piece.length; at < end; ++at) control[at] = piece.control;
  }
  return control;
}

std::string Escaped(std::string_view bytes) {
  return Escape(bytes, false);
}

std::string Quoted(std::string_view bytes, size_t limit) {
  if (bytes.size() <= limit) return '"' + Escape(bytes) + '"';
  return '"' + Escape(bytes.substr(0, LetterAcross(bytes, limit).first)) + "\"...";
}

std::string QuotedTail(std::string_view bytes, size_t limit) {
  if (bytes.size() <= limit) return '"' + Escape(bytes) + '"';
  return "...\"" + Escape(bytes.substr(LetterAcross(bytes, bytes.size() - limit).second)) + '"';
}

std::string HexBytes(std::string_view bytes) {
  std::string shown;
  for (const char byte : bytes) {
    char code[8];
    // Without the cast a negative char would widen to a negative int and print more than two
    // digits.
    std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(byte));
    shown += code;
  }
  return shown;
}
