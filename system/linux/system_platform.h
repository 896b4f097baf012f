// What the program's portable code takes from the platform as it is
// compiled, on Linux. Each platform's folder holds a system_platform.h of
// its own, and the build finds this one through its folder alone.
#pragma once

#include <setjmp.h>

/// Saves the caller's registers in `buffer` (a jmp_buf) for a longjmp back
/// here; 0 now, and the jump's value when it comes back.
#define KESTAVON_SET_JUMP(buffer) setjmp(buffer)
