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
/// must be expanded inside the function whose return address it names.
#define KESTAVON_RETURN_ADDRESS() (reinterpret_cast<uintptr_t>(__builtin_return_address(0)))

/// Returns the upper 64 bits of the 128-bit product of `a` and `b`: the
/// large-file draw scales a 64-bit random number to the file's size with it.
inline uint64_t MultiplyHigh64(uint64_t a, uint64_t b) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}

/// Places a variable that a CGI run does not touch behind all others
/// (x86-64 places its section for large data last), so that the pages a
/// request touches lie together and fewer of them are faulted in.
#if defined(__x86_64__) && !defined(_WIN32)
#define KESTAVON_UNTOUCHED_DATA [[gnu::section(".lbss")]]
#else
#define KESTAVON_UNTOUCHED_DATA
#endif

/// Places a large variable that a CGI run touches in part behind the small
/// ones, where its touched bytes may share their page, yet before the
/// untouched ones: the same section, which keeps the order in which the
/// files are linked, and app/ is linked before runtime/.
#define KESTAVON_LATE_DATA KESTAVON_UNTOUCHED_DATA
