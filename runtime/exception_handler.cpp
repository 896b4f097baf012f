#include "runtime/exception_handler.h"

#include "runtime/program_end.h"
#include "runtime/system.h"

const ExceptionErrorRow ExceptionErrorTable[14] = {
    {kFaultArrayBoundsExceeded, 201},   {kFaultFloatDenormalOperand, 209},
    {kFaultFloatDivideByZero, 200},     {kFaultFloatInexactResult, 208},
    {kFaultFloatInvalidOperation, 207}, {kFaultFloatOverflow, 205},
    {kFaultFloatStackCheck, 207},       {kFaultFloatUnderflow, 206},
    {kFaultIntegerDivideByZero, 200},   {kFaultIntegerOverflow, 215},
    {kFaultPrivilegedInstruction, 218}, {kFaultAccessViolation, 216},
    {kFaultUnableToGrowStack, 202},     {kFaultSignal, 0},
};

void ExceptionToRunError(uint32_t code, uint32_t flags, uintptr_t address) {
  // A guard-page fault is how the system grows the stack, and a process
  // ended from outside ends without the end sequence.
  if ((flags & kFaultUnwinding) != 0 || code == kFaultGuardPageViolation ||
      code == kFaultProcessTerminate || code == kFaultAsyncProcessTerminate || code == kFaultUnwind)
    return;
  int32_t run_error = kUnknownFaultRunError;
  for (const ExceptionErrorRow& row : ExceptionErrorTable) {
    if (row.code == code) {
      if (row.run_error == 0) return;  // the system's own handling of a signal applies
      run_error = row.run_error;
      break;
    }
  }
  ErrorExceptionCode = code;
  RunErrorStop(run_error, System->CodeLocation(address));
}
