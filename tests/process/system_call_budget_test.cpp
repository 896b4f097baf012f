// The shipped program's system calls, traced by strace: a request makes
// just the calls of its list, in order, and a lines file of 5 GiB costs what
// a small one does.
//
// The large file is sparse: it holds real lines only in the 4 KiB blocks
// around the bytes the program draws for the seeds of the next few seconds
// (its seed is the milliseconds of CLOCK_BOOTTIME), so it reads there just
// what it would read in a file of real lines, while the test writes little.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/random_source.h"
#include "tests/support/cgi_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/expected_output.h"
#include "tests/support/required.h"

namespace {

const std::string kHead = "<FONT SIZE=\"2\">Thought for the day:";

// The exact list is the x86-64 program's; an emulated one (for another
// processor) is held to the budget.
#if defined(KESTAVON_PROGRAM_LIBC_musl) && defined(__x86_64__) && !defined(KESTAVON_EMULATOR)
#define KESTAVON_EXACT_CALLS 1
// Every call of a request, each for its reason:
const std::vector<std::string> kCalls = {
    "execve",           // the server starts the program
    "arch_prctl",       // the C library's start: the thread pointer
    "set_tid_address",  // and the thread's id
    "sigaltstack",      // the fault handler's own stack, so a stack overflow is caught
    "rt_sigaction",     // SIGSEGV,
    "rt_sigaction",     // SIGBUS,
    "rt_sigaction",     // SIGFPE
    "rt_sigaction",     // and SIGILL reach the fault handler
    "rt_sigprocmask",   // even where the parent left them blocked
    "rt_sigaction",     // SIGPIPE
    "rt_sigaction",     // and SIGXFSZ make a write fail instead of ending the run
    "getpeername",      // standard input is no listening socket: CGI, not FastCGI
    "clock_gettime",    // the seed
    "lstat",            // the path the program was started by names the file itself
    "open",             // pelko.cfg beside it
    "read",             // its two lines (a directory refuses this read)
    "close",            // done with it
    "write",            // the header,
    "write",            // the empty line
    "write",            // and the page head, each at its line end
    "open",             // the lines file
    "lseek",            // its size
    "pread64",          // the block around the draw
    "close",            // done with it
    "write",            // the banner,
    "write",            // the chosen line
    "write",            // and the last line
    "exit_group",
};
#endif
// The calls a build against another C library may make at most.
constexpr uint32_t kBudget = 40;
constexpr int64_t kBlock = 4096;
constexpr int64_t kLongestLine = 120;
constexpr uint32_t kWindowMs = 4000;  // the seeds prepared for
constexpr int kRuns = 5;

uint32_t BootMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// Lines of 20 to 120 bytes, each ended by CR LF, filling exactly `size`.
std::string Lines(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    const size_t left = size - text.size();
    size_t n = left <= kLongestLine ? left : 20 + random() % 101;
    if (left > kLongestLine && left - n < 20) n = left - 20;
    for (size_t i = 0; i + 2 < n; ++i) text += static_cast<char>('a' + random() % 26);
    text += "\r\n";
  }
  return text;
}

// The path of strace, or "" when it is missing.
std::string StracePath() {
  FILE* found = popen("command -v strace", "r");
  if (found == nullptr) return "";
  char path[4096] = "";
  if (fgets(path, sizeof path, found) == nullptr) path[0] = '\0';
  pclose(found);
  std::string text = path;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class SystemCallBudget : public CgiDirectory {
 protected:
  void SetUp() override {
    strace_ = StracePath();
    REQUIRE_INSTALLED(UnderEmulator() || !strace_.empty(), "strace is missing");
    SetUpTree("kestavon-syscalls", KESTAVON_PROGRAM);
  }

  void UseLinesFile(const std::string& path) {
    WriteFile(cgi_bin_ + "/pelko.cfg", path + "\r\n" + kHead + "\r\n");
  }

  // Makes a sparse file of `size` bytes with the lines of `period` repeated
  // by absolute position in the blocks around the draws of the next
  // kWindowMs milliseconds; returns the first seed prepared for.
  uint32_t MakeSparseFile(const std::string& path, int64_t size, const std::string& period) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    const uint32_t from = BootMilliseconds();
    std::set<int64_t> blocks;
    for (uint32_t i = 0; i < kWindowMs; ++i) {
      RandomSeed = from + i;
      const int64_t d = static_cast<int64_t>(RandomBelow64(static_cast<uint64_t>(size)));
      const int64_t low = d > 2 * kLongestLine ? d - 2 * kLongestLine : 0;
      const int64_t high = std::min(d + 2 * kLongestLine, size - 1);
      for (int64_t b = low / kBlock; b <= high / kBlock; ++b) blocks.insert(b);
    }
    std::string block(kBlock, '\0');
    for (int64_t b : blocks) {
      const int64_t start = b * kBlock;
      const int64_t n = std::min(kBlock, size - start);
      for (int64_t j = 0; j < n; ++j)
        block[static_cast<size_t>(j)] =
            period[static_cast<size_t>((start + j) % static_cast<int64_t>(period.size()))];
      EXPECT_EQ(pwrite(fd, block.data(), static_cast<size_t>(n), start), n);
    }
    close(fd);
    return from;
  }

  // Runs the program under strace, or an emulated one under qemu's own
  // -strace (which names the program's calls, not the emulator's); returns
  // the names of its system calls in order, its exit included, and leaves
  // its output in `out`; `arguments` follow the program's path.
  std::vector<std::string> TracedRun(std::string& out,
                                     const std::vector<std::string>& arguments = {}) {
    const std::string trace = root_ + "/strace.txt";
    ChildOptions options;
    options.argv = {strace_, "-qq", "-o", trace};
    if (UnderEmulator()) {
      options.argv = ProgramCommand(program_);
      options.argv.insert(options.argv.begin() + 1, {"-strace", "-D", trace});
    } else {
      options.argv.push_back(program_);
    }
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.cwd = root_;
    const ChildResult result = RunChild(options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    out = result.out;
    // qemu's lines start with the process id, and begin after the exec that
    // started the program, which strace shows first.
    std::vector<std::string> calls;
    if (UnderEmulator()) calls.push_back("execve");
    std::istringstream lines(ReadFile(trace));
    for (std::string line; std::getline(lines, line);) {
      if (UnderEmulator()) {
        const size_t space = line.find(' ');
        if (space == std::string::npos || line.find_first_not_of("0123456789") != space) continue;
        line = line.substr(space + 1);
      }
      const size_t name = line.find('(');
      if (name != std::string::npos && name > 0) calls.push_back(line.substr(0, name));
    }
    return calls;
  }

  std::string strace_;
};

// The large file lies beyond 4 GiB, so that a program for a 32-bit processor
// must draw there as this machine's random source does for the same tick.
TEST_F(SystemCallBudget, HoldsOnASmallFileAndOnA5GiBFileAlike) {
  const std::string small = root_ + "/small.txt";
  WriteFile(small, Lines(3000, 1));
  const std::string period = Lines(1 << 16, 2);
  const std::string large = root_ + "/large.txt";
  const uint32_t from = MakeSparseFile(large, (int64_t{5} << 30) + 12345, period);

  std::vector<std::vector<std::string>> runs;
  std::string out;
  UseLinesFile(small);
  for (int i = 0; i < kRuns; ++i) runs.push_back(TracedRun(out));
  // A CGI server may make a visitor's query string the arguments: a CGI run
  // reads none of them, and costs what it did without.
  setenv("GATEWAY_INTERFACE", "CGI/1.1", 1);
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(TracedRun(out, {"--listen", "0.0.0.0:80", "--unknown"}));
    std::string shown;
    EXPECT_TRUE(ShownLine(out, kHead, &shown)) << out;
  }
  unsetenv("GATEWAY_INTERFACE");
  UseLinesFile(large);
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(TracedRun(out));
    // The draw fell where real lines are: the line is one of them.
    std::string shown;
    EXPECT_TRUE(ShownLine(out, kHead, &shown)) << out;
    EXPECT_GE(shown.size(), 18u) << out;
    EXPECT_NE(period.find(shown + "\r\n"), std::string::npos) << out;
  }
  ASSERT_LT(BootMilliseconds() - from, kWindowMs) << "the runs outlasted the prepared seeds";

  for (const std::vector<std::string>& calls : runs) {
    std::string listed;
    for (const std::string& call : calls) listed += " " + call;
    ASSERT_FALSE(calls.empty()) << "no calls read from strace's output";
    EXPECT_EQ(calls.front(), "execve") << listed;
#if KESTAVON_EXACT_CALLS
    EXPECT_EQ(calls, kCalls) << listed;
#else
    EXPECT_LE(calls.size(), kBudget) << listed;
    EXPECT_EQ(calls, runs.front()) << "the calls differ from run to run:" << listed;
#endif
    // Started by the path of the file itself, the program takes its folder
    // from that path: it reads no link, /proc/self/exe least of all.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "readlink") +
                  std::count(calls.begin(), calls.end(), "readlinkat"),
              0)
        << listed;
    // Telling CGI from FastCGI costs this one call.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "getpeername"), 1) << listed;
  }
}

}  // namespace
