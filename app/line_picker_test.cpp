#include "app/line_picker.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app/random_source.h"
#include "system/fake/fake_system.h"
#include "tests/support/line_oracle.h"
#include "tests/support/program_run.h"

namespace {

// Room for the lines file and its block, as the page driver gives it.
ByteFile file_room;
alignas(kByteBlockSize) char block_room[kByteBlockSize];

const char kLines[] = "/data/lines.txt";

std::string picked;

// Picks a line of `file` for draw `d`, through the fake system.
int32_t PickAt(FakeSystem& fake, const std::string& file, uint32_t d,
               const std::string& path = kLines) {
  if (!path.empty()) fake.AddFile(path, file);
  const uint32_t seed = file.empty() ? 0 : SeedForDraw(d, static_cast<uint32_t>(file.size()));
  if (!file.empty()) {
    RandomSeed = seed;
    EXPECT_EQ(RandomBelow(static_cast<uint32_t>(file.size())), d);
  }
  picked.clear();
  return RunUntilEnd(fake, [&] {
    ShortString lines_path;
    Assign(lines_path, path.c_str());
    RandomSeed = seed;
    const ShortString line = PickRandomLine(lines_path, file_room, block_room);
    picked.assign(line.text, line.length);
  });
}

std::string Pick(const std::string& file, uint32_t d) {
  FakeSystem fake;
  EXPECT_EQ(PickAt(fake, file, d), -1) << fake.standard_error;
  EXPECT_EQ(fake.OpenHandles(), 0u);
  return picked;
}

// The text chosen by each draw in turn.
std::vector<std::string> EveryDraw(const std::string& file) {
  std::vector<std::string> texts;
  for (uint32_t d = 0; d < file.size(); ++d) texts.push_back(Pick(file, d));
  return texts;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(PickRandomLine, ChoosesTheLineHoldingTheDrawnByte) {
  EXPECT_EQ(EveryDraw("ab\r\n\r\ncde"),
            (Texts{"ab", "ab", "ab", "ab", "", "", "cde", "cde", "cde"}));
  EXPECT_EQ(EveryDraw("ab\r\ncd\r\n"), (Texts{"ab", "ab", "ab", "ab", "cd", "cd", "cd", "cd"}));
  EXPECT_EQ(EveryDraw("only"), (Texts{"only", "only", "only", "only"}));
  EXPECT_EQ(EveryDraw("a\rb\r\n"), (Texts(5, "ab")));
  EXPECT_EQ(EveryDraw("x\r\n\r\r\n"), (Texts{"x", "x", "x", "", "", ""}));
  EXPECT_EQ(EveryDraw("a\nb\nc"), (Texts(5, "abc")));    // LF alone ends no line
  EXPECT_EQ(EveryDraw("\x1A\r\n"), (Texts(3, "\x1A")));  // Ctrl-Z is a character here
}

TEST(PickRandomLine, TreatsAFirstLineEndByteLikeAnyOther) {
  EXPECT_EQ(EveryDraw("\r\nab\r\n"), (Texts{"", "", "ab", "ab", "ab", "ab"}));
  EXPECT_EQ(EveryDraw("\nab\r\ncd"), (Texts{"ab", "ab", "ab", "ab", "ab", "cd", "cd"}));
  EXPECT_EQ(EveryDraw("\rab"), (Texts(3, "ab")));
}

TEST(PickRandomLine, KeepsTheFirst255CharactersOfALongLine) {
  const std::string line(300, 'x');
  const std::string file = "a\r\n" + line + "\r\nb\r\n";
  for (uint32_t d : {3u, 100u, 304u}) EXPECT_EQ(Pick(file, d), line.substr(0, 255));
  EXPECT_EQ(Pick(file, 305), "b");
}

TEST(PickRandomLine, AgreesWithTheByteAtATimeScanForEveryDraw) {
  std::mt19937 random(20261222);
  const char alphabet[] = {'\r', '\n', '\r', '\n', 'a', 'b', '\x1A', '\0', ' ', '<'};
  for (int round = 0; round < 300; ++round) {
    const size_t size = 1 + random() % (round < 250 ? 40 : 9000);
    std::string file;
    const bool long_runs = round % 3 == 0;  // lines longer than 255 and than a block
    for (size_t i = 0; i < size; ++i) {
      const bool plain = long_runs && random() % 500 != 0;
      file += plain ? 'z' : alphabet[random() % sizeof alphabet];
    }
    const uint32_t step = size > 500 ? 37 : 1;
    for (uint32_t d = 0; d < size; d += step) {
      const std::string expected = ScanOracle(file, d);
      ASSERT_EQ(expected, LineHoldingByte(file, d)) << "file of " << size << " bytes, draw " << d;
      ASSERT_EQ(Pick(file, d), expected) << "file of " << size << " bytes, draw " << d;
    }
  }
}

TEST(PickRandomLine, ReadsOnlyAroundTheChosenLine) {
  std::string file;
  while (file.size() < (4u << 20))
    file += "a line of the lines file, " + std::to_string(file.size()) + "\r\n";
  for (uint32_t d : {0u, 12345u, static_cast<uint32_t>(file.size() / 2),
                     static_cast<uint32_t>(file.size() - 1)}) {
    FakeSystem fake;
    EXPECT_EQ(PickAt(fake, file, d), -1);
    EXPECT_EQ(picked, LineHoldingByte(file, d));
    EXPECT_EQ(fake.Count("read "), 1u) << d;  // the block, at its own position
    EXPECT_EQ(fake.Count("seek "), 1u) << d;  // the size
  }
}

// The block read first is the file's page that holds the first byte asked
// for (the one before the draw, where the scan back starts), unless that
// byte lies within kByteBlockMargin bytes of the page's edge (and not of the
// file's start or end): then it is the block centred on that byte.
TEST(PickRandomLine, ReadsThePageOfTheDrawWhereItHoldsTheDrawsNeighbours) {
  std::string file;
  while (file.size() < 70000) file += "line " + std::to_string(file.size()) + "\r\n";
  file.resize(70000 - 2);
  file += "\r\n";
  const int64_t m = kByteBlockMargin;
  const int64_t last_page = 69632;
  const struct {
    int64_t first, read_at;  // the draw is first + 1
  } cases[] = {
      {0, 0},
      {100, 0},  // near the file's start
      {5000, 4096},
      {4096 + m, 4096},
      {4096 + m - 1, 4096 + m - 1 - 2048},
      {8192 - 1 - m, 4096},
      {8192 - m, 8192 - m - 2048},
      {8192, 8192 - 2048},
      {last_page + m - 1, last_page + m - 1 - 2048},
      {last_page + m, last_page},
      {69998, last_page},  // near the file's end
  };
  for (const auto& c : cases) {
    const uint32_t draw = static_cast<uint32_t>(c.first + 1);
    FakeSystem fake;
    EXPECT_EQ(PickAt(fake, file, draw), -1);
    EXPECT_EQ(picked, LineHoldingByte(file, draw));
    const std::string block_at = " at " + std::to_string(c.read_at);
    EXPECT_EQ(fake.Count("read "), 1u) << draw;
    for (const std::string& entry : fake.log) {
      if (entry.rfind("read ", 0) != 0) continue;
      EXPECT_EQ(entry.substr(entry.find(" at ")), block_at) << draw;
    }
  }
}

// A line the page shows whole is found with one read, wherever the draw
// falls in it: after a first line of 240 bytes, a line of 255 and its CR LF
// ends at the first byte of the second page, the tightest case on either
// side of that page's edge.
TEST(PickRandomLine, FindsALineOfTheLongestShownInOneRead) {
  std::string file = std::string(240, 'y') + "\r\n";
  for (int i = 0; file.size() < 3 * kByteBlockSize; ++i)
    file += std::string(kShortStringCapacity, static_cast<char>('a' + i % 26)) + "\r\n";
  ASSERT_EQ(file.substr(kByteBlockSize - 1, 2), "\r\n");
  for (uint32_t d = 0; d < file.size(); ++d) {
    FakeSystem fake;
    ASSERT_EQ(PickAt(fake, file, d), -1);
    ASSERT_EQ(picked, LineHoldingByte(file, d)) << d;
    ASSERT_EQ(fake.Count("read "), 1u) << d;
  }
}

TEST(PickRandomLine, WorksOnStandardInputAndLeavesItOpen) {
  FakeSystem fake;
  fake.SetStandardInput("one\r\ntwo\r\n");
  EXPECT_EQ(PickAt(fake, "one\r\ntwo\r\n", 6, ""), -1);
  EXPECT_EQ(picked, "two");
  EXPECT_EQ(fake.Count("close"), 0u);
  EXPECT_EQ(fake.Count("open"), 0u);

  FakeSystem pipe;
  pipe.SetStandardInput("one\r\n", /*seekable=*/false);
  EXPECT_EQ(PickAt(pipe, "one\r\n", 0, ""), 29);
}

TEST(PickRandomLine, StopsOnEveryFailingOperation) {
  const std::string file = "first\r\nsecond\r\n";
  const struct {
    FakeOp op;
    int nth;
    int32_t code;
  } cases[] = {
      {FakeOp::kOpen, 1, 13},
      {FakeOp::kSeek, 1, 5},  // the size
      {FakeOp::kRead, 1, 5},
      {FakeOp::kClose, 1, 9},
  };
  for (const auto& c : cases) {
    FakeSystem fake;
    fake.Fail(c.op, kLines, c.code, c.nth);
    EXPECT_EQ(PickAt(fake, file, 10), c.code);
    EXPECT_NE(fake.standard_error.find("(line_picker.cpp#"), std::string::npos);
  }

  FakeSystem missing;
  EXPECT_EQ(PickAt(missing, "", 0, ""), 9);  // no standard input at all
  FakeSystem empty;
  EXPECT_EQ(PickAt(empty, "", 0), 100);
  FakeSystem read_only;
  read_only.AddFile(kLines, file, /*read_only=*/true);
  EXPECT_EQ(RunUntilEnd(read_only,
                        [] {
                          ShortString path;
                          Assign(path, kLines);
                          PickRandomLine(path, file_room, block_room);
                        }),
            13);
  FakeSystem nowhere;
  EXPECT_EQ(RunUntilEnd(nowhere,
                        [] {
                          ShortString path;
                          Assign(path, "no/such/file");
                          PickRandomLine(path, file_room, block_room);
                        }),
            2);
}

TEST(PickRandomLine, ReadsOnWhenTheSystemHandsOverLessThanAsked) {
  std::string file;
  for (int i = 0; file.size() < 10000; ++i) file += "line " + std::to_string(i) + "\r\n";
  for (uint32_t d : {0u, 500u, 4999u, static_cast<uint32_t>(file.size() - 1)}) {
    FakeSystem fake;
    fake.LimitReads(kLines, 7);
    EXPECT_EQ(PickAt(fake, file, d), -1) << fake.standard_error;
    EXPECT_EQ(picked, LineHoldingByte(file, d));
  }
}
