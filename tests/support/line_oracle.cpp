#include "tests/support/line_oracle.h"

#include "runtime/text_bytes.h"

namespace {

void Keep(std::string& text, char byte) {
  if (byte != kCr && byte != kLf && text.size() < 255) text += byte;
}

}  // namespace

std::string ScanOracle(const std::string& file, uint64_t d) {
  auto pos = static_cast<size_t>(d);
  char current = 0, previous = 0;
  for (;;) {
    previous = current;
    if (pos > 0) --pos;
    current = file.at(pos);
    if ((current == kCr && previous == kLf) || pos == 0) break;
  }
  std::string text;
  char before = 0;
  size_t next = pos + 1;
  if (!(current == kCr && previous == kLf)) {  // the first line, from its first byte
    Keep(text, current);
    before = current;
  }
  while (next < file.size()) {
    const char byte = file[next++];
    Keep(text, byte);
    if (before == kCr && byte == kLf) break;
    before = byte;
  }
  return text;
}

std::string LineHoldingByte(const std::string& file, uint64_t d) {
  size_t start = 0;
  for (size_t i = 0; i + 1 < file.size(); ++i) {
    if (file[i] == kCr && file[i + 1] == kLf) {
      if (d <= i + 1) break;
      start = i + 2;
    }
  }
  std::string text;
  for (size_t i = start; i < file.size(); ++i) {
    if (i > start && file[i - 1] == kCr && file[i] == kLf && i - 1 >= start) break;
    Keep(text, file[i]);
  }
  return text;
}

uint32_t SeedForDraw(uint32_t d, uint32_t n) {
  // The smallest next seed s with (s * n) >> 32 == d, and the seed before it
  // through the inverse of the multiplier modulo 2^32.
  const uint64_t next = ((static_cast<uint64_t>(d) << 32) + n - 1) / n;
  uint32_t inverse = 1;
  for (int i = 0; i < 5; ++i)
    inverse *= 2 - 134775813u * inverse;  // Newton's step doubles the bits
  return (static_cast<uint32_t>(next) - 1u) * inverse;
}
