/*
 * Drives ExceptionToRunError through the hook that start-up hands to the fake system, then
 * compares the exit status and what reached standard error. One test walks codes that stop the
 * program; the other walks those for which the handler returns, which RunUntilEnd shows as -1.
 */
#include "runtime/exception_handler.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "runtime/program_end.h"
#include "system/fake/fake_system.h"
#include "system/system.h"
#include "tests/support/program_run.h"

namespace {

// Raises the fault through the handler that start-up registered.
int32_t RunFault(FakeSystem& fake, uint32_t code, uint32_t flags = 0) {
  return RunUntilEnd(fake, [&] { fake.fault_handler(code, flags, 0x40123A); });
}

}  // namespace

TEST(ExceptionToRunError, StopsWithTheRowsRunError) {
  const struct {
    uint32_t code;
    int32_t run_error;
  } cases[] = {
      {kFaultArrayBoundsExceeded, 201},
      {kFaultFloatDenormalOperand, 209},
      {kFaultFloatDivideByZero, 200},
      {kFaultFloatInexactResult, 208},
      {kFaultFloatInvalidOperation, 207},
      {kFaultFloatOverflow, 205},
      {kFaultFloatStackCheck, 207},
      {kFaultFloatUnderflow, 206},
      {kFaultIntegerDivideByZero, 200},
      {kFaultIntegerOverflow, 215},
      {kFaultPrivilegedInstruction, 218},
      {kFaultAccessViolation, 216},
      {kFaultUnableToGrowStack, 202},
      {kFaultIllegalInstruction, 217},
      {0x12345678, 217},
  };
  for (const auto& c : cases) {
    // A fresh fake for each code keeps standard_error down to the one report compared below.
    FakeSystem fake;
    EXPECT_EQ(RunFault(fake, c.code), c.run_error);
    char expected[80];
    // The raised address 0x40123A shows as 0040123A, padded to eight digits.
    std::snprintf(expected, sizeof expected,
                  "Runtime error %d at 0040123A (Exception %08X) TID=1.\r\n", c.run_error, c.code);
    EXPECT_EQ(fake.standard_error, expected);
  }
}

TEST(ExceptionToRunError, PassesOnWhatTheSystemMustHandle) {
  for (uint32_t code : {kFaultGuardPageViolation, kFaultProcessTerminate,
                        kFaultAsyncProcessTerminate, kFaultUnwind, kFaultSignal}) {
    FakeSystem fake;
    EXPECT_EQ(RunFault(fake, code), -1) << std::hex << code;  // the handler returned
    EXPECT_EQ(fake.standard_error, "");
  }
  // An access violation stops with 216 when its flags are 0, so -1 here comes from the unwind flag
  // alone.
  FakeSystem fake;
  EXPECT_EQ(RunFault(fake, kFaultAccessViolation, kFaultUnwinding), -1);
}
