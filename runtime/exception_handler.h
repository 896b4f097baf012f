// Processor faults of the program's thread as run-time error stops.
#pragma once

#include <stdint.h>

/// The fault handler: ends the program through `RunErrorStop` with the
/// fault's run-time error at `address`, reporting the fault's code; returns,
/// passing the fault on, during an unwind, for the codes the system must
/// handle itself, and for kFaultSignal.
void ExceptionToRunError(uint32_t code, uint32_t flags, uintptr_t address);
