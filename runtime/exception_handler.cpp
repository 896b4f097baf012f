#include "runtime/exception_handler.h"

#include "runtime/program_end.h"
#include "runtime/run_errors.h"
#include "system/system.h"

namespace {

// One row of the fault table: a fault code and its run-time error, 0 for a
// fault that is passed on without a stop.
struct ExceptionErrorRow {
  uint32_t code;
  int32_t run_error;
};

// The faults that have their own run-time error, searched in order; a code
// in no row stops with kRunErrorUnknownFault.
const ExceptionErrorRow ExceptionErrorTable[] = {
    {kFaultArrayBoundsExceeded, kRunErrorRangeCheck},
    {kFaultFloatDenormalOperand, kRunErrorDenormalOperand},
    {kFaultFloatDivideByZero, kRunErrorDivisionByZero},
    {kFaultFloatInexactResult, kRunErrorInexactResult},
    {kFaultFloatInvalidOperation, kRunErrorInvalidFloatOperation},
    {kFaultFloatOverflow, kRunErrorFloatOverflow},
    {kFaultFloatStackCheck, kRunErrorInvalidFloatOperation},
    {kFaultFloatUnderflow, kRunErrorFloatUnderflow},
    {kFaultIntegerDivideByZero, kRunErrorDivisionByZero},
    {kFaultIntegerOverflow, kRunErrorIntegerOverflow},
    {kFaultPrivilegedInstruction, kRunErrorPrivilegedInstruction},
    {kFaultAccessViolation, kRunErrorAccessViolation},
    {kFaultUnableToGrowStack, kRunErrorStackOverflow},
    {kFaultSignal, 0},
};

}  // namespace

void ExceptionToRunError(uint32_t code, uint32_t flags, uintptr_t address) {
  // A guard-page fault is how the system grows the stack, and a process
  // ended from outside ends without the end sequence.
  if ((flags & kFaultUnwinding) != 0 || code == kFaultGuardPageViolation ||
      code == kFaultProcessTerminate || code == kFaultAsyncProcessTerminate || code == kFaultUnwind)
    return;
  int32_t run_error = kRunErrorUnknownFault;
  for (const ExceptionErrorRow& row : ExceptionErrorTable) {
    if (row.code == code) {
      if (row.run_error == 0) return;  // the system's own handling of a signal applies
      run_error = row.run_error;
      break;
    }
  }
  RunErrorStop({run_error, System->CodeLocation(address), code, {nullptr, 0}});
}
