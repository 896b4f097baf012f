// The shipped program, run from a CGI directory of its own with another
// current directory, as a web server runs it: the Linux binary, or
// kestavon.exe under wine. What differs by platform stands in one table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cgi_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/expected_output.h"
#include "tests/support/required.h"
#if KESTAVON_UNDER_WINE
#include "tests/support/wine_child.h"
#endif

namespace {

// What differs by platform: the system's codes for what a test does, how a
// path is named there, and how the program is run.
struct Platform {
  int missing;                // a lines file that does not exist
  int directory;              // a lines file that is a directory
  int read_only;              // a lines file that may be read, not written
  int link_loop;              // a lines file that is a loop of symbolic links
  int output_full;            // standard output a full disk
  int closed_handle;          // standard output or input missing
  int output_without_reader;  // standard output a pipe without a reader
  int input_pipe;             // standard input a pipe as the lines file
  int held_elsewhere;         // a lines file another process holds without sharing; 0: none here
  std::string (*path)(const std::string& linux_path);
  /// Whether what runs the program is installed.
  bool (*installed)();
  /// Runs the program as `options` say while another process holds the file
  /// `hold` without sharing ("" for none).
  ChildResult (*run)(const ChildOptions& options, const std::string& hold);
  /// Makes the file at `path`, mode 0444, one the program's run by
  /// `options` may read and not write; false when that cannot be done here.
  bool (*make_read_only)(const std::string& path, ChildOptions& options);
  /// Undoes what make_read_only did to the file, so it can be removed.
  void (*undo_read_only)(const std::string& path);
  /// Within how many runs one after another every line of the example must
  /// have shown; 0 where runs are too slow for that, and a few runs only
  /// show that each page holds a whole line.
  int every_line_within;
  /// Whether the program's system calls can be counted with strace.
  bool traces_system_calls;
  /// Whether a folder may be named with any letter; otherwise one beyond the
  /// system's code page (Ω in the West) leaves the program's folder unknown.
  bool spells_every_letter;
};

#if KESTAVON_UNDER_WINE
// Windows's codes, numbers above 255 among them: wine hands on only their
// low 8 bits, so the launcher reports the whole exit code. Wine run as root
// heeds the read-only attribute only for a file that even root may not
// write; and a run takes a tenth of a second.
const Platform kPlatform = {
    .missing = 2,
    .directory = 5,
    .read_only = 5,
    .link_loop = 1921,
    .output_full = 112,
    .closed_handle = 6,
    .output_without_reader = 232,
    .input_pipe = 132,
    .held_elsewhere = 32,
    .path = WindowsPath,
    .installed = WineInstalled,
    .run =
        [](const ChildOptions& options, const std::string& hold) {
          WineExtras extras;
          extras.hold = hold;
          return RunUnderWine(options, extras);
        },
    .make_read_only =
        [](const std::string& path, ChildOptions&) {
          return !RunningAsRoot() ||
                 std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0;
        },
    .undo_read_only =
        [](const std::string& path) {
          if (RunningAsRoot()) std::system(("chattr -i '" + path + "' 2>/dev/null").c_str());
        },
    .every_line_within = 0,
    .traces_system_calls = false,
    .spells_every_letter = false,
};
#else
// Linux refuses the read-write open to an unprivileged user; root writes
// anything, so the test runs the program as nobody.
const Platform kPlatform = {
    .missing = 2,
    .directory = 21,
    .read_only = 13,
    .link_loop = 40,
    .output_full = 28,
    .closed_handle = 9,
    .output_without_reader = 32,
    .input_pipe = 29,
    .held_elsewhere = 0,
    .path = [](const std::string& path) { return path; },
    .installed = [] { return true; },
    .run = [](const ChildOptions& options, const std::string&) { return RunChild(options); },
    .make_read_only =
        [](const std::string& path, ChildOptions& options) {
          if (!RunningAsRoot()) return false;
          chmod(path.c_str(), 0644);  // nobody may read, not write
          options.as_nobody = true;
          return true;
        },
    .undo_read_only = [](const std::string&) {},
    .every_line_within = 50000,
    .traces_system_calls = true,
    .spells_every_letter = true,
};
#endif

class Program : public CgiDirectory {
 protected:
  void SetUp() override {
    REQUIRE_INSTALLED(kPlatform.installed(), "wine is not installed (apt-get install wine64)");
    SetUpTree("kestavon-process", KESTAVON_PROGRAM);
  }

  // A pelko.cfg whose first line names `lines`, a Linux path, as the
  // platform names it; an empty or relative one stays as it is.
  void Configure(const std::string& lines, const std::string& head) {
    const std::string line1 = lines.rfind('/', 0) == 0 ? kPlatform.path(lines) : lines;
    WriteFile(cgi_bin_ + "/pelko.cfg", line1 + "\r\n" + head + "\r\n");
  }

  ChildResult RunWith(const ChildOptions& options, const std::string& hold = "") const {
    return kPlatform.run(options, hold);
  }
  ChildResult Run() const { return RunWith(Options()); }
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

TEST_F(Program, ShowsEveryLineOfTheExampleWhole) {
  const std::string lines = ReadFile(KESTAVON_EXAMPLES "/lines.txt");
  ASSERT_FALSE(lines.empty());
  std::set<std::string> every;
  for (size_t at = 0, end; (end = lines.find("\r\n", at)) != std::string::npos; at = end + 2)
    every.insert(lines.substr(at, end - at));
  WriteFile(root_ + "/lines.txt", lines);
  Configure(root_ + "/lines.txt", "h");
  // Each run draws from the millisecond it starts in, so runs one after
  // another reach every line, the shortest (42 bytes of the file's 1928)
  // within a few hundred.
  const int most_runs = kPlatform.every_line_within != 0 ? kPlatform.every_line_within : 5;
  std::set<std::string> unseen = every;
  for (int run = 0; run < most_runs && !unseen.empty(); ++run) {
    const ChildResult r = Run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string shown;
    ASSERT_TRUE(ShownLine(r.out, "h", &shown)) << r.out;
    ASSERT_EQ(every.count(shown), 1u) << "not a line of the example: " << shown;
    unseen.erase(shown);
  }
  if (kPlatform.every_line_within == 0) return;
  std::string never;
  for (const std::string& line : unseen) never += "\n  \"" + line + "\"";
  EXPECT_TRUE(unseen.empty()) << "never shown in " << most_runs << " runs:" << never;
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

// Every way the lines file fails stops the page after its head, with the
// failure's code and its report.
TEST_F(Program, StopsAfterThePageHeadWhenTheLinesFileFails) {
  WriteFile(root_ + "/empty.txt", "");
  mkdir((root_ + "/dir").c_str(), 0755);
  ASSERT_EQ(symlink("loop-b", (root_ + "/loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", (root_ + "/loop-b").c_str()), 0);
  WriteFile(root_ + "/read-only.txt", "line\r\n", 0444);
  WriteFile(root_ + "/held.txt", "line\r\n");
  struct Case {
    const char* name;
    int code;
    bool read_only = false;  // made one the program may not write
    bool held = false;       // held by another process without sharing
  };
  std::vector<Case> cases = {
      {"missing.txt", kPlatform.missing},
      {"empty.txt", 100},
      {"dir", kPlatform.directory},
      {"loop-a", kPlatform.link_loop},
      {"read-only.txt", kPlatform.read_only, true},  // the read-write open is refused
  };
  if (kPlatform.held_elsewhere != 0)
    cases.push_back({"held.txt", kPlatform.held_elsewhere, false, true});
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "/" + c.name;
    Configure(path, "head");
    ChildOptions options = Options();
    if (c.read_only && !kPlatform.make_read_only(path, options)) {
      skipped += std::string(" ") + c.name;
      continue;
    }
    const ChildResult r = RunWith(options, c.held ? path : "");
    if (c.read_only) kPlatform.undo_read_only(path);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, kHeader + "head\r\n");
    EXPECT_EQ(ReportedCode(r.err), c.code) << r.err;
  }
  if (!skipped.empty()) GTEST_SKIP() << "cannot be arranged here:" << skipped;
}

TEST_F(Program, EndsWithTheSystemsCodeWhenOutputIsRefused) {
  WriteFile(root_ + "/lines.txt", "line\r\n");
  Configure(root_ + "/lines.txt", "head");
  const struct {
    Handle out;
    int code;
  } cases[] = {
      {{Handle::kFile, "/dev/full"}, kPlatform.output_full},
      {{Handle::kClosed, ""}, kPlatform.closed_handle},
      {{Handle::kPipeWithoutReader, ""}, kPlatform.output_without_reader},  // no SIGPIPE
  };
  for (const auto& c : cases) {
    ChildOptions options = Options();
    options.out = c.out;
    const ChildResult r = RunWith(options);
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
  const ChildResult r = RunWith(options);
  EXPECT_EQ(r.exit_code, 100);
  EXPECT_EQ(ReadFile(root_ + "/empty.txt"), "");
}

TEST_F(Program, ReadsStandardInputWhenLineOneIsEmpty) {
  Configure("", "head");
  WriteFile(root_ + "/input.txt", "from standard input\r\n");
  ChildOptions options = Options();
  options.in = {Handle::kFile, root_ + "/input.txt"};
  ChildResult r = RunWith(options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Page("head", "from standard input"));

  options.in = {Handle::kPipeWithData, "piped\r\n"};
  r = RunWith(options);
  EXPECT_EQ(r.exit_code, kPlatform.input_pipe);
  EXPECT_EQ(ReportedCode(r.err), kPlatform.input_pipe) << r.err;

  options.in = {Handle::kClosed, ""};
  EXPECT_EQ(RunWith(options).exit_code, kPlatform.closed_handle);
}

// A server's folders may hold spaces and letters beyond ASCII; the program
// finds pelko.cfg beside itself all the same, where the system can spell
// the folder's name for it, and writes the error page where it cannot.
TEST_F(Program, RunsFromAFolderWithSpacesAndLettersBeyondAscii) {
  WriteFile(root_ + "/lines.txt", "from the folder\r\n");
  for (const std::string name : {"Web Seiten/Käse & Brot", "Ωmega"}) {
    SCOPED_TRACE(name);
    const std::string folder = root_ + "/" + name;
    ASSERT_EQ(std::system(
                  ("mkdir -p '" + folder + "' && cp '" + program_ + "' '" + folder + "/'").c_str()),
              0);
    WriteFile(folder + "/pelko.cfg", kPlatform.path(root_ + "/lines.txt") + "\r\nhead\r\n");
    ChildOptions options = Options();
    options.argv.back() = folder + program_.substr(program_.rfind('/'));
    const ChildResult r = RunWith(options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const bool spelled = kPlatform.spells_every_letter || name != "Ωmega";
    EXPECT_EQ(r.out, spelled ? Page("head", "from the folder") : ErrorPage());
  }
}

TEST_F(Program, HandsEachLineToTheSystemAtItsLineEnd) {
  if (!kPlatform.traces_system_calls) GTEST_SKIP() << "counts Linux system calls";
  WriteFile(root_ + "/lines.txt", "line\r\n");
  Configure(root_ + "/lines.txt", std::string(255, 'h'));
  ChildOptions options = Options();
  options.argv = {"/usr/bin/strace", "-qq", "-e", "trace=write", "-o", root_ + "/trace"};
  for (const std::string& word : ProgramCommand(program_)) options.argv.push_back(word);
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
