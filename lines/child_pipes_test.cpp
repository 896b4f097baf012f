/*
 * Tries ReadPipes on real pipes filled beforehand, so no child process is needed. One test sets
 * sizes around the limit; the other leaves the write end open, so that only the watch or the
 * deadline can end the reading.
 */
#include "lines/child_pipes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "lines/file_descriptor.h"

namespace {

// A pipe holding `bytes`, its write end closed unless `keep_open`.
struct FilledPipe {
  FileDescriptor read, write;
  FilledPipe(const std::string& bytes, bool keep_open = false) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    read = FileDescriptor(ends[0]);
    write = FileDescriptor(ends[1]);
    // Nobody reads yet, so the bytes must fit the pipe's buffer or this write would block; the
    // largest case sends 60000.
    EXPECT_EQ(::write(write.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The reader meets the pipe's end only once the write end is closed.
    if (!keep_open) write = FileDescriptor();
  }
};

TEST(ReadPipes, TakesUpToTheLimitOfEachPipeAndSaysWhichHeldMore) {
  struct Case {
    size_t out, err, limit;
    PipesEnd end;
    size_t out_kept, err_kept;
  };
  for (const Case& c : {
           Case{0, 0, 0, PipesEnd::kClosed, 0, 0},
           Case{1000, 999, 1000, PipesEnd::kClosed, 1000, 999},
           Case{1001, 0, 1000, PipesEnd::kOutputTooLong, 1000, 0},
           Case{0, 1001, 1000, PipesEnd::kErrorTooLong, 0, 1000},
           Case{1, 0, 0, PipesEnd::kOutputTooLong, 0, 0},
           Case{60000, 60000, 70000, PipesEnd::kClosed, 60000, 60000},
       }) {
    std::string sent_out(c.out, 'o'), sent_err(c.err, 'e');
    // Changing letters show that the first bytes were kept, in order, and not just the right
    // number.
    for (size_t i = 0; i < c.out; ++i) sent_out[i] = static_cast<char>('a' + i % 26);
    FilledPipe out(sent_out), err(sent_err);
    // What the strings held before is not counted.
    std::string got_out = "before", got_err;
    EXPECT_EQ(ReadPipes(out.read.get(), err.read.get(), got_out, got_err, {-1, c.limit, {}}), c.end)
        << c.out << " " << c.err << " " << c.limit;
    EXPECT_EQ(got_out, "before" + sent_out.substr(0, c.out_kept));
    EXPECT_EQ(got_err, sent_err.substr(0, c.err_kept));
  }
}

TEST(ReadPipes, AWatchThatSaysStopAndADeadlineEndAReadingOfPipesLeftOpen) {
  FilledPipe out("page", true);
  std::string got_out, got_err;
  int asked = 0;
  EXPECT_EQ(ReadPipes(out.read.get(), -1, got_out, got_err, {-1, 100, [&] { return ++asked < 3; }}),
            PipesEnd::kWatched);
  // The watch gives true twice and false the third time; a count of 3 shows that it is not asked
  // again after that.
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(got_out, "page");
  EXPECT_EQ(ReadPipes(out.read.get(), -1, got_out, got_err, {NowMilliseconds() + 20, 100, {}}),
            PipesEnd::kTimeUp);
  // A deadline already past ends the reading before any wait.
  EXPECT_EQ(ReadPipes(out.read.get(), -1, got_out, got_err, {NowMilliseconds() - 1, 100, {}}),
            PipesEnd::kTimeUp);
}

}  // namespace
