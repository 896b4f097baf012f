// Whole numbers written as digits: ports, ids, counts and modes on a
// command line, numbers in the environment, the tool's arguments.
#pragma once

#include <stddef.h>
#include <stdint.h>

/// Whether a number's text may begin with a zero before another digit.
enum class LeadingZeros : uint8_t {
  kRefused,  ///< "0" alone, never "08", which some read as octal
  kAllowed,  ///< "0644" as well as "644"
};

/// Needs `length` bytes at `text` (no NUL needed after them) and a `base`
/// from 2 to 10. Reads them as a whole number in `base`: digits of that
/// base alone (no sign, space, prefix or anything after them), at least
/// one, leading zeros as `zeros` says, and a value of at most `most`.
/// Leaves it in *number and returns true; returns false, *number
/// untouched, when the text is no such number.
bool NumberOf(const char* text, size_t length, uint32_t base, uint64_t most, LeadingZeros zeros,
              uint64_t* number);
