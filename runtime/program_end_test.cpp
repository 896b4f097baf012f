// The end sequence, pending codes and checks.
#include "runtime/program_end.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/io_status.h"
#include "runtime/standard_files.h"
#include "system/fake/fake_system.h"
#include "tests/support/full_regex.h"
#include "tests/support/program_run.h"

// RunUntilEnd gives -1 when the body returns without ending the program, so both checks fell
// through.
TEST(IoStatus, CheckWithNothingPendingChangesNothing) {
  FakeSystem fake;
  EXPECT_EQ(RunUntilEnd(fake,
                        [] {
                          CheckIo();
                          CheckIo();
                        }),
            -1);
  EXPECT_EQ(PendingIoError, 0);
  EXPECT_TRUE(fake.log.empty());
}

TEST(IoStatus, TakeReturnsTheCodeOnce) {
  // The code is a global that an earlier test may have left set, so it is cleared first.
  PendingIoError = 0;
  SetIoError(5);
  SetIoError(0);  // no failure: the earlier code stays
  SetIoError(13);
  EXPECT_EQ(TakeIoError(), 13);
  EXPECT_EQ(TakeIoError(), 0);
}

// The four bytes neither fill the buffer of 128 nor end a line, so they stay there until
// EndProgram runs the end procedure.
TEST(ProgramEnd, NormalEndWritesNothingToStandardError) {
  FakeSystem fake;
  EXPECT_EQ(RunUntilEnd(fake,
                        [] {
                          WriteText("half", 4);
                          EndProgram(0);
                        }),
            0);
  EXPECT_EQ(fake.standard_output, "half");  // handed over at the end
  EXPECT_EQ(fake.standard_error, "");
}

TEST(ProgramEnd, CheckStopsWithThePendingCodeAndItsSourcePosition) {
  FakeSystem fake;
  fake.thread_id = 4711;
  EXPECT_EQ(RunUntilEnd(fake,
                        [] {
                          SetIoError(100);
                          CheckIo();
                        }),
            100);
  // The location comes from the address of the check in the built program and can change with each
  // build, so the pattern asks only for eight hexadecimal digits.
  EXPECT_THAT(fake.standard_error,
              FullyMatches("Runtime error 100 at [0-9A-F]{8} \\(program_end_test.cpp#[0-9]+\\) "
                           "TID=4711\\.\r\n"));
}

TEST(ProgramEnd, HandsOverOutputBeforeTheReportEvenAfterARefusedWrite) {
  FakeSystem fake;
  // The first hand-over (a full buffer in the middle of the text) is refused.
  fake.Fail(FakeOp::kWrite, "stdout", 28);
  // The code 28 is copied into the stop's facts before the end procedures run. Clearing
  // PendingIoError ahead of them therefore leaves the exit status alone.
  EXPECT_EQ(RunUntilEnd(fake,
                        [] {
                          static char text[200];
                          std::fill(std::begin(text), std::end(text), 'x');
                          // Of the 200 bytes, 128 fill the buffer and are dropped with the
                          // refusal; the other 72 wait for the end procedure.
                          WriteText(text, 200);  // runs to its end after the refusal
                          WriteLineEnd();        // begins while 28 is pending: nothing
                          CheckIo();
                        }),
            28);
  EXPECT_EQ(fake.output_writes, (std::vector<uint32_t>{128, 72}));
  EXPECT_EQ(fake.standard_output, std::string(72, 'x'));  // the rest, without CR LF
  ASSERT_EQ(fake.log.size(), 4u);
  EXPECT_EQ(fake.log[2].rfind("write stderr ", 0), 0u);  // the report after the output
  EXPECT_EQ(fake.log[3], "exit 28");
  EXPECT_THAT(fake.standard_error, FullyMatches("Runtime error 28 at .*TID=1\\.\r\n"));
}

// The 32 becomes pending inside the end procedure, where no check follows, and EndProgram exits
// with the status it was given.
TEST(ProgramEnd, FailedFinalHandOverKeepsANormalEndClean) {
  FakeSystem fake;
  fake.Fail(FakeOp::kWrite, "stdout", 32);
  EXPECT_EQ(RunUntilEnd(fake,
                        [] {
                          WriteText("tail", 4);
                          EndProgram(0);
                        }),
            0);
  EXPECT_EQ(fake.standard_error, "");
}

TEST(ProgramEnd, AStopInsideTheEndProcedureDoesNotRunItAgain) {
  FakeSystem fake;
  // Static, because only a lambda that captures nothing converts to the plain function pointer
  // EndProcedure.
  static int runs;
  runs = 0;
  EXPECT_EQ(RunUntilEnd(fake,
                        [] {
                          EndProcedure = [] {
                            ++runs;
                            // This inner stop finds EndProcedure already null, so it goes straight
                            // to its report and exits with 7; the outer end never reaches its
                            // status 0.
                            RunErrorStop({7, 0x1234, 0, {nullptr, 0}});
                          };
                          EndProgram(0);
                        }),
            7);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(fake.standard_error, "Runtime error 7 at 00001234 TID=1.\r\n");
}

TEST(ProgramEnd, AnEndProcedureMayInstallASuccessor) {
  FakeSystem fake;
  static std::string order;
  order.clear();
  EXPECT_EQ(RunUntilEnd(fake,
                        [] {
                          EndProcedure = [] {
                            order += 'a';
                            EXPECT_EQ(PendingIoError, 0);
                            // Leaves a code behind so that the successor sees 0 only if the loop
                            // clears it again.
                            SetIoError(5);
                            EndProcedure = [] {
                              order += 'b';
                              EXPECT_EQ(PendingIoError, 0);  // cleared before each one
                            };
                          };
                          SetIoError(9);
                          RunErrorStop({9, 1, 0, {nullptr, 0}});
                        }),
            9);
  EXPECT_EQ(order, "ab");
}
