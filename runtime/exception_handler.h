// Processor faults of the program's thread as run-time error stops.
#pragma once

#include <stdint.h>

/// One row of the fault table: a fault code and its run-time error, 0 for a
/// fault that is passed on without a stop.
struct ExceptionErrorRow {
  uint32_t code;
  int32_t run_error;
};

/// The faults that have their own run-time error, searched in order; a code
/// in no row stops with kRunErrorUnknownFault.
extern const ExceptionErrorRow ExceptionErrorTable[14];

/// The fault handler: ends the program through `RunErrorStop` with the
/// fault's run-time error at `address`, reporting the fault's code; returns,
/// passing the fault on, during an unwind, for the codes the system must
/// handle itself, and for kFaultSignal.
void ExceptionToRunError(uint32_t code, uint32_t flags, uintptr_t address);
