#include "runtime/standard_files.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/io_status.h"
#include "runtime/program_end.h"
#include "system/fake/fake_system.h"
#include "tests/support/program_run.h"

using Writes = std::vector<uint32_t>;

namespace {

// Line-writes `text`, then "next", then ends normally.
int32_t WriteOneLine(FakeSystem& fake, const std::string& text) {
  return RunUntilEnd(fake, [&] {
    ShortString line;
    Assign(line, text.c_str());
    WriteLine(line);
    WriteLine("next");
    EndProgram(0);
  });
}

}  // namespace

TEST(StandardOutput, HandsOverFullBuffersAndEveryLineEnd) {
  const struct {
    size_t length;
    Writes writes;
  } cases[] = {
      {0, {2, 6}},              // an empty line is CR LF alone
      {10, {12, 6}},            //
      {126, {128, 6}},          // CR LF fill the buffer exactly: one hand-over
      {127, {128, 1, 6}},       // the LF starts a second buffer
      {128, {128, 2, 6}},       //
      {255, {128, 128, 1, 6}},  // a page head of 255 characters
  };
  for (const auto& c : cases) {
    FakeSystem fake;
    const std::string text(c.length, 'h');
    EXPECT_EQ(WriteOneLine(fake, text), 0);
    EXPECT_EQ(fake.output_writes, c.writes) << c.length;
    EXPECT_EQ(fake.standard_output, text + "\r\nnext\r\n");
  }
}

TEST(StandardOutput, SendsBytesUnchanged) {
  FakeSystem fake;
  const std::string text = "<B>&amp; \t\x7f\xe4\xff</B>";
  EXPECT_EQ(WriteOneLine(fake, text), 0);
  EXPECT_EQ(fake.standard_output, text + "\r\nnext\r\n");
}

TEST(StandardOutput, RefusedWriteDropsItsBytesAndStopsFurtherSteps) {
  FakeSystem fake;
  fake.Fail(FakeOp::kWrite, "stdout", 5, 2);
  fake.Fail(FakeOp::kWrite, "stdout", 28, 3);
  EXPECT_EQ(RunUntilEnd(fake,
                        [] {
                          ShortString line;
                          Assign(line, std::string(255, 'h').c_str());
                          WriteText(line.text, line.length);
                          // The CR fills the second buffer, refused (5); the
                          // step goes on and the LF's hand-over is refused (28).
                          WriteLineEnd();
                          WriteLine("never");             // begins with a code pending
                          EXPECT_EQ(PendingIoError, 28);  // the last code counts
                          EndProgram(0);
                        }),
            0);
  EXPECT_EQ(fake.output_writes, (Writes{128, 128, 1}));  // nothing retried
  EXPECT_EQ(fake.standard_output, std::string(128, 'h'));
}
