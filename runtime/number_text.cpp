/*
 * Reads digits into a number, refusing the text at the first byte or value that breaks a rule.
 */
#include "runtime/number_text.h"

bool NumberOf(const char* text, size_t length, uint32_t base, uint64_t most, LeadingZeros zeros,
              uint64_t* number) {
  if (length == 0 || (zeros == LeadingZeros::kRefused && length > 1 && text[0] == '0'))
    return false;
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, a byte below '0' wraps to a huge value: '/' gives 4294967295, which the next test
    // refuses too.
    const uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(text[i]) - '0');
    if (digit >= base) return false;
    // value * base + digit <= most, asked without overflowing.
    if (digit > most || value > (most - digit) / base) return false;
    value = value * base + digit;
  }
  *number = value;
  return true;
}
