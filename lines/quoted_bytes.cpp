#include "lines/quoted_bytes.h"

#include <cstdio>
#include <utility>

#include "lines/text_encoding.h"

namespace {

bool IsC0OrDel(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

bool IsC1Byte(unsigned char c) {
  return c >= 0x80 && c <= 0x9F;
}

// Whether `bytes` open a UTF-8 sequence that they end too soon for: a piece
// cut out of a longer text may end so.
bool IsCutSequence(std::string_view bytes) {
  if (bytes.size() >= 4) return false;
  // The second byte's range depends on the first (no overlong form, no
  // surrogate): one of these completes any sequence that a lead opens.
  for (const char second : {'\x80', '\x90', '\xA0'}) {
    std::string whole(bytes);
    if (whole.size() == 1) whole += second;
    whole.append(4 - whole.size(), '\x80');
    const size_t length = Utf8SequenceLength(whole);
    if (length > bytes.size()) return true;
  }
  return false;
}

// The whole UTF-8 letter of `bytes` that a cut at `at` would split, as
// [first, end); first == end == at when the cut splits none.
std::pair<size_t, size_t> LetterAcross(std::string_view bytes, size_t at) {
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
  bool utf8 = true;
  size_t i = 0;
  // Continuation bytes that open the text: a sequence cut before it.
  while (i < bytes.size() && i < 3 && IsUtf8Continuation(static_cast<unsigned char>(bytes[i]))) {
    control[i] = IsC1Byte(static_cast<unsigned char>(bytes[i]));
    ++i;
  }
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      control[i++] = IsC0OrDel(c);
      continue;
    }
    const size_t length = Utf8SequenceLength(bytes.substr(i, 4));
    if (length == 0) {
      // A sequence cut at the text's end leaves it UTF-8; any other stray
      // byte does not. Neither is a whole sequence.
      if (IsCutSequence(bytes.substr(i))) {
        for (; i < bytes.size(); ++i) control[i] = IsC1Byte(static_cast<unsigned char>(bytes[i]));
      } else {
        utf8 = false;
        control[i++] = IsC1Byte(c);
      }
      continue;
    }
    // U+0080 to U+009F, both its bytes.
    if (c == 0xC2 && IsC1Byte(static_cast<unsigned char>(bytes[i + 1])))
      control[i] = control[i + 1] = true;
    i += length;
  }
  if (!utf8)
    for (size_t j = 0; j < bytes.size(); ++j)
      if (IsC1Byte(static_cast<unsigned char>(bytes[j]))) control[j] = true;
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
    std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(byte));
    shown += code;
  }
  return shown;
}
