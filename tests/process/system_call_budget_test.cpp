// The shipped program's system calls, counted by strace: a request stays
// within its budget, and a lines file of 1 GiB costs what a small one does.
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

constexpr uint32_t kBudget = 30;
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
    REQUIRE_INSTALLED(!strace_.empty(), "strace is missing");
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
        block[j] = period[static_cast<size_t>((start + j) % static_cast<int64_t>(period.size()))];
      EXPECT_EQ(pwrite(fd, block.data(), n, start), n);
    }
    close(fd);
    return from;
  }

  // Runs the program under strace; returns its system calls, its exit
  // included, leaves its output in `out` and adds the names of the calls it
  // made to `names`.
  uint32_t CountedRun(std::string& out, std::set<std::string>& names) {
    const std::string summary = root_ + "/strace.txt";
    ChildOptions options;
    options.argv = {strace_, "-f", "-c", "-o", summary, program_};
    options.cwd = root_;
    const ChildResult result = RunChild(options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    out = result.out;
    std::istringstream lines(ReadFile(summary));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (w.size() >= 5 && w.back() == "total") return static_cast<uint32_t>(std::stoul(w[3]));
      if (w.size() >= 5 && w[0] != "%" && w[0][0] != '-') names.insert(w.back());
    }
    ADD_FAILURE() << "no total in strace's summary:\n" << ReadFile(summary);
    return 0;
  }

  std::string strace_;
};

TEST_F(SystemCallBudget, HoldsOnASmallFileAndOnA1GiBFileAlike) {
  const std::string small = root_ + "/small.txt";
  WriteFile(small, Lines(3000, 1));
  const std::string period = Lines(1 << 16, 2);
  const std::string large = root_ + "/large.txt";
  const uint32_t from = MakeSparseFile(large, int64_t{1} << 30, period);

  std::vector<uint32_t> counts;
  std::string out;
  std::set<std::string> names;
  UseLinesFile(small);
  for (int i = 0; i < kRuns; ++i) counts.push_back(CountedRun(out, names));
  UseLinesFile(large);
  for (int i = 0; i < kRuns; ++i) {
    counts.push_back(CountedRun(out, names));
    // The draw fell where real lines are: the line is one of them.
    std::string shown;
    EXPECT_TRUE(ShownLine(out, kHead, &shown)) << out;
    EXPECT_GE(shown.size(), 18u) << out;
    EXPECT_NE(period.find(shown + "\r\n"), std::string::npos) << out;
  }
  ASSERT_LT(BootMilliseconds() - from, kWindowMs) << "the runs outlasted the prepared seeds";

  uint32_t least = kBudget, most = 0;
  for (uint32_t n : counts) {
    EXPECT_LE(n, kBudget);
    least = std::min(least, n);
    most = std::max(most, n);
  }
  EXPECT_LE(most - least, 2u) << "from " << least << " to " << most << " system calls";
  // Started by the path of the file itself, the program takes its folder
  // from that path: it reads no link, /proc/self/exe least of all.
  ASSERT_EQ(names.count("execve"), 1u) << "no names read from strace's summary";
  EXPECT_EQ(names.count("readlink") + names.count("readlinkat"), 0u);
}

}  // namespace
