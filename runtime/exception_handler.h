// Processor faults of the program's thread as run-time error stops.
#pragma once

#include <stdint.h>

/// One row of the fault table: a fault code and its run-time error, 0 for a
/// fault that is passed on without a stop.
struct ExceptionErrorRow {
  uint32_t code;
  int32_t run_error;
};

/// The faults that have their own run-time error, searched in order.
extern const ExceptionErrorRow ExceptionErrorTable[14];

/// The run-time error of a fault code that is in no row of the table.
constexpr int32_t kUnknownFaultRunError = 217;

/// The fault handler: ends the program through `RunErrorStop` with the
/// fault's run-time error at `address`, leaving the code in
/// `ErrorExceptionCode`; returns, passing the fault on, during an unwind,
/// for the codes the system must handle itself, and for XCPT_SIGNAL.
void ExceptionToRunError(uint32_t code, uint32_t flags, uintptr_t address);
