/*
 * Runs Repair on small texts in memory and compares the joined output and the summary. The cases
 * cover line ends, empty lines, byte order marks and padding, and a sound text must come out the
 * same. The table's results also go through ScanLines, which must find nothing left to repair.
 */
#include "lines/repair.h"

#include <gtest/gtest.h>

#include <string>

#include "lines/line_scan.h"

namespace {

// Joins what the sink gets, as Repair hands over text, padding and line end in separate calls.
std::string Repaired(const std::string& bytes, RepairOptions options = {},
                     RepairSummary* summary = nullptr) {
  std::string out;
  const RepairSummary s = Repair(bytes, options, [&](std::string_view piece) { out += piece; });
  if (summary != nullptr) *summary = s;
  return out;
}

TEST(Repair, MakesEveryEndCrLfAndDropsWhatShowsNothing) {
  // In "a\r\r\nb" the first CR ends the a, and the CR LF after it ends an empty line, which is
  // dropped. The control byte case gives its length, 5, or the string would stop at the NUL.
  const struct {
    const char* name;
    std::string bytes, expected;
  } cases[] = {
      {"lf alone", "first\nsecond\nthird\n", "first\r\nsecond\r\nthird\r\n"},
      {"cr alone", "a\rb\r", "a\r\nb\r\n"},
      {"mixed", "a\r\nb\nc\rd", "a\r\nb\r\nc\r\nd\r\n"},
      {"cr before the pair", "a\r\r\nb\r\n", "a\r\nb\r\n"},
      {"byte order mark", "\xEF\xBB\xBFx\r\n", "x\r\n"},
      {"empty and blank lines", "\r\na\r\n\r\n \t\r\nb\r\n", "a\r\nb\r\n"},
      {"no final end", "a\r\nb", "a\r\nb\r\n"},
      {"control bytes stay", std::string("a\0\x1A\r\n", 5), std::string("a\0\x1A\r\n", 5)},
  };
  for (const auto& c : cases) {
    const std::string out = Repaired(c.bytes);
    EXPECT_EQ(out, c.expected) << c.name;
    EXPECT_EQ(ScanLines(out).Repairable(), 0u) << c.name;
  }
}

TEST(Repair, ChangesNothingInASoundFile) {
  // Spaces and tabs beside other text stay; only a line of nothing else is dropped.
  const std::string sound = "one\r\ntwo \r\n\tthree\r\n";
  RepairSummary summary;
  EXPECT_EQ(Repaired(sound, {}, &summary), sound);
  EXPECT_FALSE(summary.Changed());
  EXPECT_EQ(summary.size, sound.size());
}

TEST(Repair, KeepsEmptyLinesOnRequest) {
  RepairOptions options;
  options.keep_empty = true;
  EXPECT_EQ(Repaired("a\n\nb\n", options), "a\r\n\r\nb\r\n");
}

TEST(Repair, EqualOddsPadsToTheLongestLineUpTo251Bytes) {
  RepairOptions options;
  options.equal_odds = true;
  RepairSummary summary;
  EXPECT_EQ(Repaired("a\nabcd\nab\n", options, &summary), "a   \r\nabcd\r\nab  \r\n");
  EXPECT_EQ(summary.padded, 2u);
  const ScanReport report = ScanLines(Repaired("a\nabcd\nab\n", options));
  EXPECT_EQ(report.least_bytes, report.greatest_bytes);

  const std::string longer(300, 'x');
  const std::string out = Repaired("a\r\n" + longer + "\r\n", options);
  // The width stops at 251, so the a gets 250 spaces, and the line of 300 is neither padded nor
  // cut.
  EXPECT_EQ(out, "a" + std::string(250, ' ') + "\r\n" + longer + "\r\n");
  // The width is that of the texts as written: a byte order mark that
  // empty lines hid, and that goes, counts for nothing.
  EXPECT_EQ(Repaired("\r\n\xEF\xBB\xBF"
                     "abcd\r\nab\r\n",
                     options, &summary),
            "abcd\r\nab  \r\n");
  // Counting the three bytes of the mark would give 7.
  EXPECT_EQ(summary.pad_to, 4u);
  EXPECT_EQ(summary.padded, 1u);
  EXPECT_TRUE(summary.byte_order_mark);
  // A file already of equal odds needs nothing.
  EXPECT_FALSE((Repair("ab\r\ncd\r\n", options, [](std::string_view) {})).Changed());
}

}  // namespace
