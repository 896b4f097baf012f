// What the program's portable code takes from the platform as it is
// compiled, on Windows. Each platform's folder holds a system_platform.h of
// its own, and the build finds this one through its folder alone.
#pragma once

#include <setjmp.h>

/// Saves the caller's registers in `buffer` (a jmp_buf) for a longjmp back
/// here; 0 now, and the jump's value when it comes back. MinGW's setjmp
/// records its frame, and the jump back then unwinds the frames in between
/// as an exception would; the program, built without exceptions, has no
/// handlers there. Without a frame the jump only restores the registers, as
/// it does elsewhere.
#define KESTAVON_SET_JUMP(buffer) _setjmp(buffer, nullptr)
