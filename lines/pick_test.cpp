/*
 * Checks PickAtTick against the whole program, both run on a fake system with the same file and
 * tick: the picked text must be what the program's page shows. The other tests cover files on
 * which the program stops, and that a pick, shown or stopped, puts back the system layer and the
 * pending I/O code it found.
 */
#include "lines/pick.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/io_status.h"
#include "system/fake/fake_system.h"
#include "tests/support/expected_output.h"
#include "tests/support/program_run.h"

namespace {

const char kConfiguration[] = "/data/lines.txt\r\nHead\r\n";

// The line the whole program shows, under the fake, at `tick`.
std::string PageLineAt(const std::string& lines, uint32_t tick) {
  FakeSystem fake;
  fake.AddFile("/srv/www/cgi-bin/pelko.cfg", kConfiguration);
  fake.AddFile("/data/lines.txt", lines);
  fake.milliseconds = tick;
  EXPECT_EQ(RunProgram(fake), 0);
  return fake.standard_output;
}

TEST(Pick, ShowsThePagesLineForEveryTick) {
  // Lines that strain the reader: one longer than the page shows, one ended by LF alone, and a
  // last one with no line end.
  const std::string lines = "short\r\n" + std::string(300, 'L') + "\r\nmiddle line\nglued\r\nend";
  for (uint32_t tick : {0u, 1u, 7u, 1000u, 65535u, 123456789u, 4294967295u}) {
    FakeSystem fake;
    fake.AddFile("/data/lines.txt", lines);
    const PickResult picked = PickAtTick("/data/lines.txt", tick, System);
    ASSERT_TRUE(picked.shown) << tick << ": " << picked.report;
    EXPECT_LE(picked.text.size(), 251u);
    EXPECT_EQ(PageLineAt(lines, tick), Page("Head", picked.text)) << tick;
  }
}

TEST(Pick, ReportsTheStopOfTheProgram) {
  FakeSystem fake;
  fake.AddFile("/data/empty.txt", "");
  const SystemLayer* const before = System;
  const PickResult empty = PickAtTick("/data/empty.txt", 5, System);
  EXPECT_FALSE(empty.shown);
  EXPECT_EQ(empty.status, 100);
  // The result's report has lost its line end, so it is put back for ReportedCode.
  EXPECT_EQ(ReportedCode(empty.report + "\r\n"), 100);
  const PickResult missing = PickAtTick("/data/none.txt", 5, System);
  EXPECT_EQ(missing.status, 2);
  // The layer in place before is in place again, no code pending.
  EXPECT_EQ(System, before);
  EXPECT_EQ(PendingIoError, 0);
  // A second stop gives the same status, so the first left nothing behind that changes it.
  EXPECT_EQ(PickAtTick("/data/empty.txt", 5, System).status, 100);
}

TEST(Pick, LeavesTheSystemLayerAndThePendingCodeAsTheyWere) {
  FakeSystem fake;
  fake.AddFile("/data/lines.txt", "one\r\ntwo\r\n");
  fake.AddFile("/data/empty.txt", "");
  const SystemLayer* const before = System;
  for (const char* path : {"/data/lines.txt", "/data/empty.txt", "/data/none.txt"}) {
    // A code other than 0, so that a pick that clears it is noticed.
    PendingIoError = 7;
    const PickResult picked = PickAtTick(path, 5, System);
    EXPECT_EQ(System, before) << path;
    EXPECT_EQ(PendingIoError, 7) << path;
    EXPECT_EQ(picked.shown, path == std::string("/data/lines.txt")) << path;
  }
  PendingIoError = 0;
}

}  // namespace
