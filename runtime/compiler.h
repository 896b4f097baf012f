// The compiler's own extensions that the program uses, each behind a name
// of ours, so that they stand in one place.
#pragma once

#include <stdint.h>

/// Tells the compiler that `condition` is almost always true, so that the
/// fast path of a buffered operation stays straight-line code.
#define KESTAVON_LIKELY(condition) __builtin_expect(!!(condition), 1)

/// Tells the compiler that `condition` is almost never true: a pending code
/// is the exception.
#define KESTAVON_UNLIKELY(condition) __builtin_expect(!!(condition), 0)

/// The address the function this stands in returns to. A macro, since it
/// must be expanded inside the function whose return address it names. In
/// 32-bit ARM's Thumb state the link register holds it with its lowest bit
/// set (the state to return in), which no instruction's address has.
#if defined(__thumb__)
#define KESTAVON_RETURN_ADDRESS() \
  (reinterpret_cast<uintptr_t>(__builtin_return_address(0)) & ~uintptr_t{1})
#else
#define KESTAVON_RETURN_ADDRESS() (reinterpret_cast<uintptr_t>(__builtin_return_address(0)))
#endif

/// Returns the upper 64 bits of the 128-bit product of `a` and `b`, from the
/// four 32-bit halves' products: the form for processors whose compiler has
/// no 128-bit integer (32-bit ones), which every processor can run.
constexpr uint64_t MultiplyHigh64Portable(uint64_t a, uint64_t b) {
  const uint64_t a_low = a & 0xFFFFFFFFu, a_high = a >> 32;
  const uint64_t b_low = b & 0xFFFFFFFFu, b_high = b >> 32;
  const uint64_t low_low = a_low * b_low;
  const uint64_t high_low = a_high * b_low;
  const uint64_t low_high = a_low * b_high;
  // At most 2 * (2^32 - 1) + (2^32 - 1)^2 = 2^64 - 1: it cannot overflow.
  const uint64_t middle = (low_low >> 32) + (high_low & 0xFFFFFFFFu) + low_high;
  return a_high * b_high + (high_low >> 32) + (middle >> 32);
}

/// Returns the upper 64 bits of the 128-bit product of `a` and `b`: the
/// large-file draw scales a 64-bit random number to the file's size with it.
inline uint64_t MultiplyHigh64(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
  return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
#else
  return MultiplyHigh64Portable(a, b);
#endif
}

/// Places a variable that a CGI run does not touch behind all others
/// (x86-64 places its section for large data last), so that the pages a
/// request touches lie together and fewer of them are faulted in.
#if defined(__x86_64__) && defined(__ELF__)
#define KESTAVON_UNTOUCHED_DATA [[gnu::section(".lbss")]]
#else
#define KESTAVON_UNTOUCHED_DATA
#endif

/// Places a large variable that a CGI run touches in part behind the small
/// ones, where its touched bytes may share their page, yet before the
/// untouched ones: the same section, which keeps the order in which the
/// files are linked, and app/ is linked before runtime/.
#define KESTAVON_LATE_DATA KESTAVON_UNTOUCHED_DATA
