#include "lines/quoted_bytes.h"

#include <cstdio>

namespace {

// `bytes` with control bytes and DEL escaped, and, when `quote`, the
// double quote and the backslash.
std::string Escape(std::string_view bytes, bool quote = true) {
  std::string shown;
  for (const char byte : bytes) {
    const unsigned char c = static_cast<unsigned char>(byte);
    if (quote && (c == '"' || c == '\\')) {
      shown += '\\';
      shown += byte;
    } else if (c < 0x20 || c == 0x7F) {
      shown += HexBytes(std::string_view(&byte, 1));
    } else {
      shown += byte;
    }
  }
  return shown;
}

}  // namespace

std::string Escaped(std::string_view bytes) {
  return Escape(bytes, false);
}

std::string Quoted(std::string_view bytes, size_t limit) {
  if (bytes.size() <= limit) return '"' + Escape(bytes) + '"';
  return '"' + Escape(bytes.substr(0, limit)) + "\"...";
}

std::string QuotedTail(std::string_view bytes, size_t limit) {
  if (bytes.size() <= limit) return '"' + Escape(bytes) + '"';
  return "...\"" + Escape(bytes.substr(bytes.size() - limit)) + '"';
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
