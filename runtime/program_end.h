// The two ways the program ends: a normal end, and a run-time error stop
// with its report on standard error.
#pragma once

#include <stdint.h>

#include "runtime/error_report.h"

/// The procedure the end sequence runs next, or null. Global, since the end
/// sequence runs it wherever the program stops, a fault included; one may
/// install a successor while it runs.
extern void (*EndProcedure)();

/// Runs the end procedures and ends the process with `status`, writing
/// nothing to standard error.
[[noreturn]] void EndProgram(int32_t status);

/// Needs a location other than 0. Runs the end procedures, writes the report
/// of `stop` to standard error and ends the process with its code. Safe to
/// call from the fault handler: it obtains no memory and takes no lock.
[[noreturn]] void RunErrorStop(const StopFacts& stop);
