/*
 * Builds JSON by appending to one string, with commas placed by two flags: first_ says that
 * nothing precedes at this level, and after_key_ lets a value follow its colon directly. Keys,
 * values and opening brackets go through Separate before they are appended, so calls must come in
 * the order of the text.
 */
#include "lines/json_writer.h"

#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at the front of `bytes`, or 0.
size_t Utf8Length(std::string_view bytes) {
  // Needs at least one byte, which JsonString's loop ensures.
  const auto c = static_cast<unsigned char>(bytes[0]);
  size_t length;
  uint32_t low_second = 0x80, high_second = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // A lower second byte would make an overlong form, e.g. E0 80 80 for U+0000.
    if (c == 0xE0) low_second = 0xA0;
    if (c == 0xED) high_second = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low_second = 0x90;
    // Anything higher would pass U+10FFFF, the last code point.
    if (c == 0xF4) high_second = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    const uint32_t low = i == 1 ? low_second : 0x80, high = i == 1 ? high_second : 0xBF;
    if (next < low || next > high) return 0;
  }
  return length;
}

}  // namespace

std::string JsonString(std::string_view bytes) {
  std::string json = "\"";
  while (!bytes.empty()) {
    const auto c = static_cast<unsigned char>(bytes[0]);
    const size_t length = Utf8Length(bytes);
    if (length == 0) {
      json += "\xEF\xBF\xBD";
      // Only one byte goes, so what follows a bad byte survives: 9B 41 gives U+FFFD and then A.
      bytes.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      json += code;
    } else {
      json.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return json + '"';
}

void JsonWriter::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_) text_ += ',';
  first_ = false;
}

void JsonWriter::Open(char bracket) {
  Separate();
  text_ += bracket;
  first_ = true;
}

void JsonWriter::Close(char bracket) {
  text_ += bracket;
  // The closed value now counts in its parent: in [[1],2] this puts the comma before 2.
  first_ = false;
}

void JsonWriter::Key(std::string_view key) {
  Separate();
  text_ += JsonString(key);
  text_ += ':';
  after_key_ = true;
}

void JsonWriter::String(std::string_view value) {
  Separate();
  text_ += JsonString(value);
}

void JsonWriter::Number(uint64_t value) {
  Separate();
  text_ += std::to_string(value);
}

void JsonWriter::Number(double value) {
  Separate();
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  text_ += text;
}

void JsonWriter::Bool(bool value) {
  Separate();
  text_ += value ? "true" : "false";
}
