// The shipped program, run from a CGI directory of its own with another
// current directory, as a web server runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/cgi_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/expected_output.h"

namespace {

class Program : public CgiDirectory {
 protected:
  void SetUp() override { SetUpTree("kestavon-process", KESTAVON_PROGRAM); }

  void Configure(const std::string& line1, const std::string& head) {
    WriteFile(cgi_bin_ + "/pelko.cfg", line1 + "\r\n" + head + "\r\n");
  }
};

}  // namespace

TEST_F(Program, WritesThePageFromTheFileBesideIt) {
  WriteFile(root_ + "/lines.txt", "the one line\r\n");
  Configure(root_ + "/lines.txt", "<FONT SIZE=\"2\">Head:");
  const ChildResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Page("<FONT SIZE=\"2\">Head:", "the one line"));
  EXPECT_EQ(r.err, "");
}

TEST_F(Program, ResolvesARelativeLinesPathAgainstTheCurrentDirectory) {
  WriteFile(elsewhere_ + "/here.txt", "from the current directory");
  WriteFile(cgi_bin_ + "/here.txt", "from the program's directory");
  Configure("here.txt", "h");
  EXPECT_EQ(Run().out, Page("h", "from the current directory"));
}

TEST_F(Program, ChoosesEveryLineOfTheExample) {
  const std::string lines = ReadFile(KESTAVON_EXAMPLES "/lines.txt");
  ASSERT_FALSE(lines.empty());
  WriteFile(root_ + "/lines.txt", lines);
  Configure(root_ + "/lines.txt", "h");
  const ChildResult r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string prefix = kHeader + "h\r\n" + kBanner + "\r\n ...";
  ASSERT_EQ(r.out.rfind(prefix, 0), 0u);
  const std::string shown = r.out.substr(prefix.size(), r.out.size() - prefix.size() - 11);
  EXPECT_NE(lines.find(shown + "\r\n"), std::string::npos) << shown;
}

TEST_F(Program, WritesTheErrorPageWithoutAConfiguration) {
  ChildResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, ErrorPage());
  EXPECT_EQ(r.err, "");
  mkdir((cgi_bin_ + "/pelko.cfg").c_str(), 0755);  // a directory of that name
  r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, ErrorPage());
  WriteFile(elsewhere_ + "/pelko.cfg", "lines\r\nhead\r\n");  // not where it is looked for
  EXPECT_EQ(Run().out, ErrorPage());
}

TEST_F(Program, StopsAfterThePageHeadWhenTheLinesFileFails) {
  Configure(root_ + "/missing.txt", "head");
  ChildResult r = Run();
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, kHeader + "head\r\n");
  EXPECT_EQ(ReportedCode(r.err), 2) << r.err;

  WriteFile(root_ + "/empty.txt", "");
  Configure(root_ + "/empty.txt", "head");
  r = Run();
  EXPECT_EQ(r.exit_code, 100);
  EXPECT_EQ(r.out, kHeader + "head\r\n");
  EXPECT_EQ(ReportedCode(r.err), 100) << r.err;

  mkdir((root_ + "/dir").c_str(), 0755);
  Configure(root_ + "/dir", "head");
  EXPECT_EQ(Run().exit_code, 21);
}

TEST_F(Program, RefusesAReadOnlyLinesFile) {
  if (!RunningAsRoot()) GTEST_SKIP() << "runs as nobody only from root";
  WriteFile(root_ + "/lines.txt", "line\r\n", 0644);  // nobody may read, not write
  Configure(root_ + "/lines.txt", "head");
  ChildOptions options = Options();
  options.as_nobody = true;
  const ChildResult r = RunChild(options);
  EXPECT_EQ(r.exit_code, 13);
  EXPECT_EQ(r.out, kHeader + "head\r\n");
}

TEST_F(Program, EndsWithTheSystemsCodeWhenOutputIsRefused) {
  WriteFile(root_ + "/lines.txt", "line\r\n");
  Configure(root_ + "/lines.txt", "head");
  const struct {
    Handle out;
    int code;
  } cases[] = {
      {{Handle::kFile, "/dev/full"}, 28},
      {{Handle::kClosed, ""}, 9},
      {{Handle::kPipeWithoutReader, ""}, 32},  // not ended by SIGPIPE
  };
  for (const auto& c : cases) {
    ChildOptions options = Options();
    options.out = c.out;
    const ChildResult r = RunChild(options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(ReportedCode(r.err), c.code) << r.err;
  }
}

TEST_F(Program, LeavesTheLinesFileAloneWithStandardErrorClosed) {
  WriteFile(root_ + "/empty.txt", "");
  Configure(root_ + "/empty.txt", "head");
  ChildOptions options = Options();
  options.err = {Handle::kClosed, ""};
  const ChildResult r = RunChild(options);
  EXPECT_EQ(r.exit_code, 100);
  EXPECT_EQ(ReadFile(root_ + "/empty.txt"), "");
}

TEST_F(Program, ReadsStandardInputWhenLineOneIsEmpty) {
  Configure("", "head");
  WriteFile(root_ + "/input.txt", "from standard input\r\n");
  ChildOptions options = Options();
  options.in = {Handle::kFile, root_ + "/input.txt"};
  ChildResult r = RunChild(options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Page("head", "from standard input"));

  options.in = {Handle::kPipeWithData, "piped\r\n"};
  r = RunChild(options);
  EXPECT_EQ(r.exit_code, 29);
  EXPECT_EQ(ReportedCode(r.err), 29) << r.err;

  options.in = {Handle::kClosed, ""};
  EXPECT_EQ(RunChild(options).exit_code, 9);
}

TEST_F(Program, HandsEachLineToTheSystemAtItsLineEnd) {
  WriteFile(root_ + "/lines.txt", "line\r\n");
  Configure(root_ + "/lines.txt", std::string(255, 'h'));
  ChildOptions options = Options();
  options.argv = {"/usr/bin/strace", "-qq", "-e", "trace=write", "-o", root_ + "/trace", program_};
  if (access(options.argv[0].c_str(), X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  options.out = {Handle::kFile, root_ + "/page.html"};
  ASSERT_EQ(RunChild(options).exit_code, 0);
  EXPECT_EQ(ReadFile(root_ + "/page.html"), Page(std::string(255, 'h'), "line"));
  std::vector<std::string> sizes;
  std::istringstream trace(ReadFile(root_ + "/trace"));
  for (std::string line; std::getline(trace, line);)
    sizes.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(sizes, (std::vector<std::string>{"25", "2", "128", "128", "1", "41", "10", "9"}));
}

TEST_F(Program, DrawsFromEveryPartOfAFileBeyond4GiB) {
  // A sparse file of 5 GiB with a CR LF and a marker every MiB.
  const std::string path = root_ + "/sparse.txt";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const off_t mib = 1 << 20;
  if (ftruncate(fd, 5 * 1024 * mib) != 0) GTEST_SKIP() << "no room for a sparse file";
  for (off_t k = 0; k < 5 * 1024; ++k) {
    const std::string mark = "\r\nMiB " + std::to_string(k) + ".";
    ASSERT_EQ(pwrite(fd, mark.data(), mark.size(), k * mib), static_cast<ssize_t>(mark.size()));
  }
  close(fd);
  Configure(path, "h");
  const std::regex shown(" \\.\\.\\.(?:MiB ([0-9]+)\\.)?\\x00*\r\n</FONT>\r\n$");
  int beyond_4gib = 0;
  for (int run = 0; run < 40; ++run) {
    const ChildResult r = Run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, shown));
    if (m[1].matched && std::stoi(m[1]) >= 4096) ++beyond_4gib;
    usleep(1500);  // the next run reads another millisecond count
  }
  EXPECT_GT(beyond_4gib, 0);  // a fifth of the draws land there
}
