// The program's own run-time error numbers. A stop at a check ends with the
// pending code, which is either one of these or the system's own error code
// of the failed operation, unchanged (errno on Linux, where the system's
// codes 100 to 133 share numbers with the program's own); a stop at a fault
// ends with the run-time error of the fault's row in the fault table.
#pragma once

#include <stdint.h>

enum RunError : int32_t {
  /// 100: a read of the lines file found no byte where one was looked for:
  /// the file is empty, or it has become shorter since its size was taken.
  kRunErrorReadPastEnd = 100,

  /// 200: an integer or floating-point division by zero.
  kRunErrorDivisionByZero = 200,
  /// 201: an array index out of bounds that the processor caught.
  kRunErrorRangeCheck,
  /// 202: the stack could not grow: unbounded recursion, or a stack too small.
  kRunErrorStackOverflow,

  /// 205: a floating-point result too large for its type.
  kRunErrorFloatOverflow = 205,
  /// 206: a floating-point result too small for its type.
  kRunErrorFloatUnderflow,
  /// 207: a floating-point operation without a defined result, or the
  /// floating-point unit's stack overrun.
  kRunErrorInvalidFloatOperation,
  /// 208: a floating-point result that had to be rounded, where that traps.
  kRunErrorInexactResult,
  /// 209: a floating-point operand too small to be normalised, where that
  /// traps.
  kRunErrorDenormalOperand,

  /// 215: an integer overflow that the processor caught.
  kRunErrorIntegerOverflow = 215,
  /// 216: a memory access the system refused: a bad pointer, a write to code
  /// or read-only data; on x86 Linux also a privileged instruction, which the
  /// system reports the same way.
  kRunErrorAccessViolation,
  /// 217: a fault of a kind no other row names, an illegal instruction among
  /// them.
  kRunErrorUnknownFault,
  /// 218: an instruction that only the system may run.
  kRunErrorPrivilegedInstruction,
};
