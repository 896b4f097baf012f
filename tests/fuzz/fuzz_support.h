// What the fuzz targets share: a check that aborts with a message, so that
// the fuzzer records the input; a reader of the input's fields; and the
// configuration file's reading rules, a byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/text_bytes.h"

/// The fuzzer's entry point, which every target defines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

/// Aborts, naming the broken expectation and what was found instead.
[[noreturn]] inline void FuzzFault(const char* expectation, const std::string& found) {
  std::fprintf(stderr, "fuzz expectation broken: %s\n  found: %s\n", expectation, found.c_str());
  std::abort();
}

#define FUZZ_EXPECT(condition, found) ((condition) ? (void)0 : FuzzFault(#condition, (found)))

/// Shows bytes with C escapes, for messages.
inline std::string Escaped(const std::string& bytes) {
  std::string shown;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 32 && c < 127 && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      shown += code;
    }
  }
  return shown;
}

/// Takes fields from the front of an input; past its end every field is 0.
class InputBytes {
 public:
  InputBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word16() { return Byte() | Byte() << 8; }
  uint32_t Word32() { return Word16() | Word16() << 16; }
  size_t Left() const { return size_ - at_; }
  /// The next `count` bytes, or all that are left.
  std::string Take(size_t count) {
    if (count > Left()) count = Left();
    std::string bytes(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return bytes;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

/// One line of the configuration file from byte `at` by the reading rules,
/// leaving `at` on the first byte of the next line. The text: bytes taken
/// one at a time, an LF or Ctrl-Z ends it unconsumed, a CR is consumed and
/// dropped, every other byte kept, at most 255 bytes consumed (CRs count),
/// the end of the file ends it. Then the rest of the line is skipped: up to
/// and including the first LF, a CR LF pair, or a CR before any other byte
/// (which stays); a Ctrl-Z or the end of the file stops the skip unconsumed.
inline std::string ReferenceConfigurationLine(const std::string& file, size_t& at) {
  std::string text;
  for (int consumed = 0; consumed < 255 && at < file.size(); ++consumed) {
    const char byte = file[at];
    if (byte == kLf || byte == kCtrlZ) break;
    ++at;
    if (byte != kCr) text += byte;
  }
  while (at < file.size() && file[at] != kCtrlZ) {
    const char byte = file[at++];
    if (byte == kLf) break;
    if (byte == kCr) {
      if (at < file.size() && file[at] == kLf) ++at;
      break;
    }
  }
  return text;
}

/// Configuration lines 1 and 2 of `file`; a missing line is empty.
struct ReferenceConfiguration {
  std::string lines_path, page_head;
};

inline ReferenceConfiguration ReadReferenceConfiguration(const std::string& file) {
  size_t at = 0;
  ReferenceConfiguration c;
  c.lines_path = ReferenceConfigurationLine(file, at);
  c.page_head = ReferenceConfigurationLine(file, at);
  return c;
}
