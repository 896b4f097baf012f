// A small writer of JSON text, for the reports scripts read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// Builds one JSON value in `text`. The caller opens and closes objects and
/// arrays in order; the writer puts the commas.
class JsonWriter {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  /// Needs an object open. Writes the key of the next member.
  void Key(std::string_view key);
  /// Bytes that are not UTF-8 become U+FFFD.
  void String(std::string_view value);
  void Number(uint64_t value);
  /// With two decimals.
  void Number(double value);
  void Bool(bool value);

  const std::string& text() const { return text_; }

 private:
  void Open(char bracket);
  void Close(char bracket);
  void Separate();
  std::string text_;
  bool first_ = true;  // no member or element yet in the open object or array
  bool after_key_ = false;
};

/// Returns `bytes` as a JSON string, quotes included.
std::string JsonString(std::string_view bytes);
