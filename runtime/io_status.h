// Pending codes of failed file operations, and the checks that turn them
// into run-time error stops.
#pragma once

#include <stdint.h>

#include "runtime/compiler.h"

/// The code of the last failed file operation, or 0 for none. While it is
/// not 0, text reads and writes transfer nothing. Global, since every
/// operation leaves its code here for the check that follows it; the
/// program has one thread, and the fault handler runs on it.
extern int32_t PendingIoError;

/// Leaves `code` pending, replacing any earlier one; 0 changes nothing.
inline void SetIoError(int32_t code) {
  if (code != 0) PendingIoError = code;
}

/// Returns the pending code and leaves none pending.
inline int32_t TakeIoError() {
  const int32_t code = PendingIoError;
  PendingIoError = 0;
  return code;
}

/// Needs a pending code. Ends the program through `RunErrorStop` with it, at
/// the location of the call to this, naming `file` and `line` as that
/// location's source position. Called only by `CheckIo`.
[[gnu::noinline, gnu::cold]] void StopOnPendingIoError(const char* file, uint32_t line);

/// CheckIo(): returns at once, changing nothing, when no code is pending;
/// otherwise ends the program through `RunErrorStop` with the pending code,
/// leaving it set. The check is expanded where it stands, so its location
/// and source position are those of the caller's line.
#define CheckIo() \
  (KESTAVON_UNLIKELY(PendingIoError != 0) ? StopOnPendingIoError(__FILE__, __LINE__) : (void)0)
