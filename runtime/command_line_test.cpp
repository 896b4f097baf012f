/*
 * Runs `ReadCommandLine` against a `FakeSystem` and checks both ways it can finish. `ReadLine`
 * builds an argument vector from the given words, calls the parser inside `RunUntilEnd`, and hands
 * back the status together with the options. A status of -1 means the parser returned, so the
 * options can be examined; otherwise the tests look at what reached the fake's standard error. The
 * words and pointers live in statics, so options from one call must be checked before the next.
 */
#include "runtime/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fastcgi/fastcgi_responder.h"
#include "system/fake/fake_system.h"
#include "tests/support/program_run.h"

namespace {

// The command line's options as the program sees them; `status` is -1 when
// it went on, else the status it ended with.
struct Read {
  int32_t status = -1;
  ServiceOptions options;
};

// The words stay until the next call, as the options point into them.
Read ReadLine(FakeSystem& fake, const std::vector<std::string>& given) {
  static std::vector<std::string> words;
  words = given;
  words.insert(words.begin(), "kestavon");
  // Filled only once `words` is complete: the insert at the front moves the strings, and a short
  // string may keep its characters inside itself, so earlier `data()` pointers would go stale.
  static std::vector<char*> pointers;
  pointers.clear();
  for (std::string& word : words) pointers.push_back(word.data());
  // Static, so that the lambda can reach it without capturing anything.
  static Read read;
  // When `UsageStop` ends the run, the assignment in the lambda never happens; without this reset
  // the previous call's options would show through.
  read = Read{};
  read.status = RunUntilEnd(fake, [] {
    read.options = ReadCommandLine(static_cast<int>(pointers.size()), pointers.data());
  });
  return read;
}

}  // namespace

TEST(CommandLine, TakesTheListenAddressAndTheSocketsModeAndOwner) {
  FakeSystem fake;
  Read read = ReadLine(
      fake, {"--listen", "/run/k.sock", "--socket-mode", "0660", "--socket-owner", "www-data:adm"});
  ASSERT_EQ(read.status, -1) << fake.standard_error;
  EXPECT_STREQ(read.options.listen, "/run/k.sock");
  // The mode is read in base 8 with leading zeros allowed, so the text "0660" gives the octal
  // literal 0660, which is 432.
  EXPECT_EQ(read.options.socket_mode, 0660);
  EXPECT_STREQ(read.options.socket_owner, "www-data:adm");
  read = ReadLine(fake, {"--listen", "[::1]:9000", "--workers", "256"});
  ASSERT_EQ(read.status, -1) << fake.standard_error;
  EXPECT_STREQ(read.options.listen, "[::1]:9000");
  // 256 is `kMostWorkers`, the highest count taken; the next test has 257 refused.
  EXPECT_EQ(read.options.workers, 256u);
  EXPECT_EQ(read.options.socket_mode, -1);
  EXPECT_EQ(read.options.socket_owner, nullptr);
  // `--workers` may come before `--listen`, because the parser checks which options need each
  // other only after its loop.
  read = ReadLine(fake, {"--workers", "auto", "--listen", "0.0.0.0:9000"});
  EXPECT_EQ(read.options.workers, kEveryProcessor);
  read = ReadLine(fake, {});
  EXPECT_EQ(read.status, -1);
  EXPECT_EQ(read.options.listen, nullptr);
  EXPECT_EQ(fake.standard_error, "");
  EXPECT_EQ(fake.standard_output, "");
  EXPECT_TRUE(fake.log.empty());
}

TEST(CommandLine, ACommandLineThatCannotBeTakenEndsWithStatus64AndTheUsage) {
  // Values are judged as the loop meets them, so a bad one is reported before any missing
  // `--listen`. "0778" fails for its digit 8, "1777" for exceeding 0777, and "04" because a worker
  // count, unlike a mode, may not start with zero.
  const struct {
    std::vector<std::string> words;
    const char* first_line;
  } cases[] = {
      {{"--help"}, "kestavon: unknown argument: --help\n"},
      {{"-l", "1.2.3.4:5"}, "kestavon: unknown argument: -l\n"},
      {{"--listen"}, "kestavon: a value is missing after: --listen\n"},
      {{"--listen", ""}, "kestavon: bad address: \n"},
      {{"--listen", "/a", "--listen", "/b"}, "kestavon: given twice: --listen\n"},
      {{"--listen", "/a", "--socket-mode", "0778"}, "kestavon: bad mode: 0778\n"},
      {{"--listen", "/a", "--socket-mode", "1777"}, "kestavon: bad mode: 1777\n"},
      {{"--listen", "/a", "--socket-mode", ""}, "kestavon: bad mode: \n"},
      {{"--listen", "/a", "--socket-owner", ""}, "kestavon: bad owner: \n"},
      {{"--socket-mode", "600"}, "kestavon: --socket-mode and --socket-owner need: --listen\n"},
      {{"--listen", "127.0.0.1:9000", "--socket-owner", "www-data"},
       "kestavon: --socket-mode and --socket-owner are for a Unix socket, not: 127.0.0.1:9000\n"},
      {{"--listen", "/a", "x\x1b[2J"}, "kestavon: unknown argument: x\\x1B[2J\n"},
      // The C1 controls too: CSI as U+009B in UTF-8, and as the byte 0x9B
      // in a text that is not UTF-8 (Latin-1 here), which an 8-bit terminal
      // obeys; a letter that is no control stays as it is.
      {{"--listen", "/a",
        "caf\xC3\xA9\xC2\x9B"
        "2J"},
       "kestavon: unknown argument: caf\xC3\xA9\\xC2\\x9B"
       "2J\n"},
      {{"--listen", "/a",
        "caf\xE9\x9B"
        "2J"},
       "kestavon: unknown argument: caf\xE9\\x9B"
       "2J\n"},
      {{"--listen", "/a", "\xC2\x85\x7F"}, "kestavon: unknown argument: \\xC2\\x85\\x7F\n"},
      {{"--listen", "/a", "\xFF\xC2\x9B"}, "kestavon: unknown argument: \xFF\\xC2\\x9B\n"},
      {{"--workers", "4"}, "kestavon: --workers needs: --listen\n"},
      {{"--listen", "/a", "--workers", "0"}, "kestavon: bad count of workers: 0\n"},
      {{"--listen", "/a", "--workers", "257"}, "kestavon: bad count of workers: 257\n"},
      {{"--listen", "/a", "--workers", "04"}, "kestavon: bad count of workers: 04\n"},
      {{"--listen", "/a", "--workers", "all"}, "kestavon: bad count of workers: all\n"},
  };
  for (const auto& c : cases) {
    FakeSystem fake;
    const Read read = ReadLine(fake, c.words);
    EXPECT_EQ(read.status, kUsageStatus) << c.first_line;
    const std::string& error = fake.standard_error;
    // With no newline at all, `npos + 1` wraps to 0 and the empty piece fails the comparison.
    EXPECT_EQ(error.substr(0, error.find('\n') + 1), c.first_line);
    // The leading newline in the sought text makes sure the usage starts on a line of its own.
    EXPECT_NE(error.find("\nusage: kestavon [--listen ADDRESS"), std::string::npos) << error;
    EXPECT_EQ(fake.standard_output, "");
  }
}

TEST(CommandLine, ACgiRunReadsNoArgumentWhateverTheyHold) {
  // A server may pass a visitor's query string as arguments.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--listen", "0.0.0.0:80"}, {"--help"}, {"--listen"}}) {
    // `--help` and a lone `--listen` would end an ordinary run with status 64, so -1 here shows
    // that the words were not parsed.
    FakeSystem fake;
    fake.environment["GATEWAY_INTERFACE"] = "CGI/1.1";
    const Read read = ReadLine(fake, words);
    EXPECT_EQ(read.status, -1);
    EXPECT_EQ(read.options.listen, nullptr);
    EXPECT_TRUE(fake.log.empty());
    EXPECT_EQ(fake.standard_error, "");
  }
}
