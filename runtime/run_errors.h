// The program's own run-time error numbers. A stop at a check ends with the
// pending code, which is either one of these or the system's own error code
// of the failed operation, unchanged (errno on Linux, where the system's
// codes 100 to 133 share numbers with the program's own); a stop at a fault
// ends with the fault's row of the fault table.
#pragma once

#include <stdint.h>

enum RunError : int32_t {
  /// A read of the lines file found no byte where one was looked for: the
  /// file is empty, or it has become shorter since its size was taken.
  kRunErrorReadPastEnd = 100,

  /// An integer or floating-point division by zero.
  kRunErrorDivisionByZero = 200,
  /// An array index out of bounds that the processor caught.
  kRunErrorRangeCheck = 201,
  /// The stack could not grow: unbounded recursion, or a stack too small.
  kRunErrorStackOverflow = 202,
  /// A floating-point result too large for its type.
  kRunErrorFloatOverflow = 205,
  /// A floating-point result too small for its type.
  kRunErrorFloatUnderflow = 206,
  /// A floating-point operation without a defined result, or the
  /// floating-point unit's stack overrun.
  kRunErrorInvalidFloatOperation = 207,
  /// A floating-point result that had to be rounded, where that was trapped.
  kRunErrorInexactResult = 208,
  /// A floating-point operand too small to be normalised, where trapped.
  kRunErrorDenormalOperand = 209,
  /// An integer overflow that the processor caught.
  kRunErrorIntegerOverflow = 215,
  /// A fault of a kind no other row names, an illegal instruction among them.
  kRunErrorUnknownFault = 217,
  /// A memory access the system refused: a bad pointer, or a write to code
  /// or read-only data.
  kRunErrorAccessViolation = 216,
  /// An instruction that only the system may run.
  kRunErrorPrivilegedInstruction = 218,
};
