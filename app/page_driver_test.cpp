/*
 * Runs the whole program against a fake system and compares its exit status, standard output,
 * error report and log of system calls with what a run must give. Each test fills a fake with the
 * files its run needs, may set one operation to fail, and then runs the program once. The tests
 * cover the full page, the cutting of long lines, the error page, and how much of the page is
 * already out when a run stops early.
 */
#include "app/page_driver.h"

#include <gtest/gtest.h>

#include <string>

#include "system/fake/fake_system.h"
#include "tests/support/expected_output.h"
#include "tests/support/line_oracle.h"
#include "tests/support/program_run.h"

namespace {

const char kConfig[] = "/srv/www/cgi-bin/pelko.cfg";
const char kLines[] = "/data/lines.txt";

// A fake whose pelko.cfg names kLines and has the page head `head`, and
// whose kLines holds `lines`.
void Install(FakeSystem& fake, const std::string& head, const std::string& lines) {
  fake.AddFile(kConfig, std::string(kLines) + "\r\n" + head + "\r\n");
  fake.AddFile(kLines, lines);
}
}  // namespace

TEST(RunPage, WritesTheSixLinePage) {
  FakeSystem fake;
  Install(fake, "<FONT SIZE=\"2\">Today:", "a\r\nsecond line\r\nc\r\n");
  // The 19 bytes put "second line" at offsets 3 to 13, so a draw of 6 falls inside it.
  fake.milliseconds = SeedForDraw(6, 19);
  EXPECT_EQ(RunProgram(fake), 0);
  EXPECT_EQ(fake.standard_output, Page("<FONT SIZE=\"2\">Today:", "second line"));
  // Each size counts the line's CR LF: " ...second line" is 4 + 11 + 2 = 17 bytes.
  EXPECT_EQ(fake.output_writes, (std::vector<uint32_t>{25, 2, 23, 41, 17, 9}));
  EXPECT_EQ(fake.standard_error, "");
  EXPECT_EQ(fake.log.front(), "clock");  // seeded before anything is read or written
  EXPECT_EQ(fake.OpenHandles(), 0u);
}

TEST(RunPage, WritesHeadAndChosenLineAsTheyStand) {
  // Cut twice: to 255 bytes when the line is picked, then to 251 because the four bytes of " ..."
  // share the 255 of the shown line.
  const std::string long_line(300, 'L');
  const struct {
    std::string head, lines, shown;
  } cases[] = {
      {"", "x", "x"},                                 // empty head: two empty lines
      {"head", "\r\n", ""},                           // empty line: " ..." alone
      {"head", long_line, long_line.substr(0, 251)},  // cut to 255 with " ..."
      {"head", std::string(252, 'c'), std::string(251, 'c')},
      {"head", std::string(251, 'c'), std::string(251, 'c')},
      {"<B>&lt;</B>", "\t<I>tab</I> ", "\t<I>tab</I> "},
  };
  for (const auto& c : cases) {
    FakeSystem fake;
    // Each lines file here holds a single line, so the outcome is the same for every draw and the
    // clock need not be set.
    Install(fake, c.head, c.lines);
    EXPECT_EQ(RunProgram(fake), 0);
    EXPECT_EQ(fake.standard_output, Page(c.head, c.shown));
  }
}

TEST(RunPage, WritesOnlyTheErrorPageWithoutAConfiguration) {
  FakeSystem fake;
  EXPECT_EQ(RunProgram(fake), 0);
  // rfind from position 0 matches only at the start, so this tests a prefix.
  EXPECT_EQ(fake.standard_output.rfind(kHeader + "<HTML>\r\n", 0), 0u);
  EXPECT_EQ(fake.standard_output.find(kBanner), std::string::npos);
  EXPECT_EQ(fake.Count("open /data"), 0u);
}

TEST(RunPage, StopsWhereAnOperationFails) {
  const std::string head3 = kHeader + "head\r\n";
  const struct {
    FakeOp op;
    std::string target;
    int nth;
    int32_t code;
    // What was written before the stop. The lines file is opened only after the page head is out,
    // so its failures leave three lines, while a configuration failure leaves none.
    std::string output;
  } cases[] = {
      {FakeOp::kRead, kConfig, 1, 5, ""},
      {FakeOp::kClose, kConfig, 1, 9, ""},
      {FakeOp::kOpen, kLines, 1, 2, head3},
      {FakeOp::kSeek, kLines, 1, 29, head3},
      {FakeOp::kRead, kLines, 1, 5, head3},
      {FakeOp::kClose, kLines, 1, 9, head3},
      {FakeOp::kWrite, "stdout", 1, 28, ""},
      {FakeOp::kWrite, "stdout", 2, 28, "Content-type: text/html\r\n"},
      {FakeOp::kWrite, "stdout", 3, 28, kHeader},
      {FakeOp::kWrite, "stdout", 4, 32, head3},
      {FakeOp::kWrite, "stdout", 5, 32, head3 + kBanner + "\r\n"},
      {FakeOp::kWrite, "stdout", 6, 32, head3 + kBanner + "\r\n ...line\r\n"},
  };
  for (const auto& c : cases) {
    FakeSystem fake;
    Install(fake, "head", "line\r\n");
    fake.Fail(c.op, c.target, c.code, c.nth);
    EXPECT_EQ(RunProgram(fake), c.code) << c.target << " " << c.nth;
    EXPECT_EQ(fake.standard_output, c.output) << c.target << " " << c.nth;
    ParsedReport report;
    ASSERT_TRUE(ParseReport(fake.standard_error, &report)) << fake.standard_error;
    EXPECT_EQ(ReportedCode(fake.standard_error), c.code) << fake.standard_error;
    EXPECT_EQ(report.thread_id, 1u);
  }
}

TEST(RunPage, ReadsTheConfigurationEvenWhenOutputIsRefused) {
  FakeSystem fake;
  Install(fake, "head", "line\r\n");
  fake.Fail(FakeOp::kWrite, "stdout", 28, 0);
  EXPECT_EQ(RunProgram(fake), 28);
  EXPECT_EQ(fake.Count("close /srv/www/cgi-bin/pelko.cfg"), 1u);
  EXPECT_EQ(fake.Count("open /data"), 0u);  // stopped at the check after line 1
  EXPECT_EQ(fake.output_writes.size(), 1u);
}

// The head is written before the lines file is opened, so it is out by the time the empty file
// stops the run.
TEST(RunPage, EmptyLinesFileStopsWithCode100AfterThePageHead) {
  FakeSystem fake;
  Install(fake, "head", "");
  EXPECT_EQ(RunProgram(fake), 100);
  EXPECT_EQ(fake.standard_output, kHeader + "head\r\n");
}

TEST(RunPage, ALinesFilePathBeginningWithNulNamesNoFile) {
  FakeSystem fake;
  // The length is given because a plain C string would end at the leading NUL. The path read is 16
  // bytes long, not empty, so it does not select standard input.
  fake.AddFile(kConfig, std::string("\0/data/lines.txt\r\nhead\r\n", 24));
  fake.SetStandardInput("stdin line\r\n");
  EXPECT_EQ(RunProgram(fake), 2);  // not found, and standard input never read
  EXPECT_EQ(fake.Count("read stdin"), 0u);
  EXPECT_EQ(fake.standard_output, kHeader + "head\r\n");
}
