// The two ways the program ends: a normal end, and a run-time error stop
// with its report on standard error.
#pragma once

#include <stdint.h>

/// The status the process ends with.
extern int32_t ExitStatus;
/// 0 for a normal end; otherwise the code location of the run-time error.
extern uint32_t ErrorLocation;
/// The system's code of the fault that caused the stop; 0 when none did.
extern uint32_t ErrorExceptionCode;
/// The procedure the end sequence runs next, or null. One may install a
/// successor while it runs.
extern void (*EndProcedure)();

/// Runs the end procedures and ends the process with `status`, writing
/// nothing to standard error.
[[noreturn]] void EndProgram(int32_t status);

/// Needs a `location` other than 0. Runs the end procedures, writes the
/// run-time error report to standard error and ends the process with `code`.
[[noreturn]] void RunErrorStop(int32_t code, uint32_t location);
