#include "app/configuration.h"

#include <gtest/gtest.h>

#include <string>

#include "system/fake/fake_system.h"
#include "tests/support/expected_output.h"
#include "tests/support/program_run.h"

namespace {

// Room for the configuration file's path, as the page driver gives it.
PathName name_room;

const char kConfig[] = "/srv/www/cgi-bin/pelko.cfg";

Configuration configuration;

// Reads the configuration through `fake` into `configuration`; returns the exit
// status, or -1 when the reading returned.
int32_t Read(FakeSystem& fake) {
  configuration = {};
  return RunUntilEnd(fake, [] { ReadConfiguration(name_room, configuration); });
}

std::string Text(const ShortString& s) {
  return std::string(s.text, s.length);
}

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

}  // namespace

TEST(ReadConfiguration, TakesTwoLinesByTheReadingRules) {
  const std::string a255 = Repeat('a', 255);
  const struct {
    std::string file, lines_path, page_head;
  } cases[] = {
      {"", "", ""},
      {"lines.txt\r\n<H1>Head</H1>\r\n", "lines.txt", "<H1>Head</H1>"},
      {"lines.txt\n<H1>Head</H1>\n", "lines.txt", "<H1>Head</H1>"},
      {"only line", "only line", ""},
      {"ab\rcd\nhead", "abcd", "head"},                          // a CR inside a line is dropped
      {"one\rtwo\rthree\r", "onetwothree", ""},                  // lone CRs end no line
      {"  padded \t\r\n\thead \r\n", "  padded \t", "\thead "},  // blanks belong to the values
      {Repeat('p', 300) + "\r\nhead\r\n", Repeat('p', 255), "head"},
      {a255 + "\r\nhead\r\n", a255, "head"},
      {Repeat('a', 254) + "\r\nhead\r\n", Repeat('a', 254), "head"},
      {"x\r" + Repeat('a', 254) + "\nhead", "x" + Repeat('a', 253), "head"},  // CRs count to 255
      {a255 + "\rhead\r\n", a255, "head"},  // past 255 a lone CR ends the line
      {a255 + "zz\r\r\nhead", a255, ""},    // CR then CR: the second begins line 2
      {"li\x1Anes\r\nhead\r\n", "li", ""},  // Ctrl-Z ends the whole text
      {"lines\r\n\x1Ahead\r\n", "lines", ""},
      {a255 + "zz\x1Ahead", a255, ""},  // also in the skip phase
      {std::string("n\0l\r\nh\0\r\n", 9), std::string("n\0l", 3), std::string("h\0", 2)},
      {"1\r\n2\r\n3\r\n4\r\n", "1", "2"},  // further lines have no effect
      {"\r\n\r\nhead", "", ""},
  };
  for (const auto& c : cases) {
    FakeSystem fake;
    fake.AddFile(kConfig, c.file);
    EXPECT_EQ(Read(fake), -1);
    EXPECT_EQ(Text(configuration.lines_file_path), c.lines_path) << c.file;
    EXPECT_EQ(Text(configuration.page_head), c.page_head) << c.file;
    EXPECT_EQ(fake.OpenHandles(), 0u);
    EXPECT_EQ(fake.standard_output, "");
  }
}

TEST(ReadConfiguration, ReadsTheFileBesideTheExecutableOnly) {
  FakeSystem fake;
  fake.executable_path = "/usr/lib/cgi-bin/kestavon";
  fake.AddFile("/usr/lib/cgi-bin/pelko.cfg", "l\r\nh\r\n");
  EXPECT_EQ(Read(fake), -1);
  EXPECT_EQ(fake.log,
            (std::vector<std::string>{"executable path", "open /usr/lib/cgi-bin/pelko.cfg r",
                                      "read /usr/lib/cgi-bin/pelko.cfg 128",
                                      "close /usr/lib/cgi-bin/pelko.cfg"}));

  FakeSystem root;  // an executable in the root directory
  root.executable_path = "/kestavon";
  root.AddFile("/pelko.cfg", "l");
  EXPECT_EQ(Read(root), -1);
  EXPECT_EQ(Text(configuration.lines_file_path), "l");
}

TEST(ReadConfiguration, ComposesALongDirectoryWithoutCuttingTheName) {
  const std::string dir = "/" + Repeat('d', 300) + "/";
  FakeSystem fake;
  fake.executable_path = dir + "kestavon";
  fake.AddFile(dir + "pelko.cfg", "lines\r\n");
  EXPECT_EQ(Read(fake), -1);
  EXPECT_EQ(Text(configuration.lines_file_path), "lines");
}

TEST(ReadConfiguration, WritesTheErrorPageWhenTheFileCannotBeOpened) {
  FakeSystem missing;
  EXPECT_EQ(Read(missing), 0);
  EXPECT_EQ(missing.standard_output, ErrorPage());
  EXPECT_EQ(missing.output_writes.size(), 9u);  // one hand-over a line
  EXPECT_EQ(missing.standard_error, "");

  FakeSystem directory;
  directory.AddDirectory(kConfig);
  EXPECT_EQ(Read(directory), 0);
  EXPECT_EQ(directory.standard_output, ErrorPage());

  FakeSystem refused;
  refused.AddFile(kConfig, "l\r\nh\r\n");
  refused.Fail(FakeOp::kOpen, kConfig, 13);
  EXPECT_EQ(Read(refused), 0);
  EXPECT_EQ(refused.standard_output, ErrorPage());

  FakeSystem unknown;  // the system cannot tell where the program lies
  unknown.executable_path = "";
  unknown.AddFile("pelko.cfg", "l\r\nh\r\n");
  EXPECT_EQ(Read(unknown), 0);
  EXPECT_EQ(unknown.standard_output, ErrorPage());
}

TEST(ReadConfiguration, StopsWhenReadingOrClosingFails) {
  const struct {
    FakeOp op;
    int nth;
    int32_t code;
  } cases[] = {
      {FakeOp::kRead, 1, 5},   // line 1
      {FakeOp::kRead, 2, 11},  // line 2, after 128 bytes of line 1
      {FakeOp::kClose, 1, 9},
  };
  for (const auto& c : cases) {
    FakeSystem fake;
    fake.AddFile(kConfig, Repeat('l', 200) + "\r\nhead\r\n");
    fake.Fail(c.op, kConfig, c.code, c.nth);
    EXPECT_EQ(Read(fake), c.code);
    EXPECT_EQ(fake.standard_output, "");
    ParsedReport report;
    ASSERT_TRUE(ParseReport(fake.standard_error, &report)) << fake.standard_error;
    EXPECT_EQ(report.code, c.code);
    EXPECT_EQ(report.check_file, "configuration.cpp");
  }
}

TEST(ReadConfiguration, WriteFailureOnTheErrorPageStops) {
  FakeSystem fake;
  fake.Fail(FakeOp::kWrite, "stdout", 32, 3);  // the line "<HTML>"
  EXPECT_EQ(Read(fake), 32);
  EXPECT_EQ(fake.standard_output, kHeader);
}
