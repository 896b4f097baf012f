/*
 * Checks the report's exact text by building it into a ShortString and comparing it as a
 * std::string. The table covers stops at checks, faults and both kinds of path separator; a second
 * test forces the source position to shrink.
 */
#include "runtime/error_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Report(const StopFacts& stop, uint32_t tid) {
  ShortString report;
  BuildRunErrorReport(stop, tid, report);
  // The text is taken by its length, since a ShortString ends in no NUL.
  return std::string(report.text, report.length);
}

}  // namespace

TEST(ErrorReport, JoinsItsPiecesInOrder) {
  struct Case {
    // An empty {} for the position leaves its file null, and the expected report then has no
    // source part.
    StopFacts stop;
    uint32_t tid;
    const char* expected;
  } cases[] = {
      {{5, 0xA1B2C, 0, {}}, 1, "Runtime error 5 at 000A1B2C TID=1.\r\n"},
      {{100, 0xFFFFFFFF, 0, {}}, 4711, "Runtime error 100 at FFFFFFFF TID=4711.\r\n"},
      {{216, 0x401000, 0xC0000005, {}},
       1,
       "Runtime error 216 at 00401000 (Exception C0000005) TID=1.\r\n"},
      {{-2147483647 - 1, 0x10, 0x8001000A, {}},
       4294967295u,
       "Runtime error -2147483648 at 00000010 (Exception 8001000A) TID=4294967295.\r\n"},
      {{2, 0x401B2C, 0, {"/home/dev/kestavon/app/line_picker.cpp", 88}},
       4711,
       "Runtime error 2 at 00401B2C (line_picker.cpp#88) TID=4711.\r\n"},
      {{2, 0x401B2C, 0, {"C:\\src\\app\\line_picker.cpp", 7}},
       1,
       "Runtime error 2 at 00401B2C (line_picker.cpp#7) TID=1.\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Report(c.stop, c.tid), c.expected);
  // The longest report without a source position.
  EXPECT_EQ(Report({-2147483647 - 1, 1, 1, {}}, 4294967295u).size(), 76u);
}

TEST(ErrorReport, ShortensAnOverlongSourceNameToKeepItsEnd) {
  const std::string name(400, 'n');
  const std::string report =
      Report({-2147483647 - 1, 0x2000, 0xC0000005, {name.c_str(), 65535}}, 4294967295u);
  // All but the name takes 85 bytes here, so 170 of the 400 letters remain to make 255.
  EXPECT_EQ(report.size(), 255u);
  EXPECT_EQ(report.rfind("Runtime error -2147483648 at 00002000 (nnnn", 0), 0u);
  EXPECT_NE(report.find("n#65535) (Exception C0000005) TID=4294967295.\r\n"), std::string::npos);
}
