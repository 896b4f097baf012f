#include "fastcgi/fastcgi_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/page_driver.h"
#include "fastcgi/fastcgi_responder.h"
#include "runtime/command_line.h"
#include "system/fake/fake_system.h"
#include "tests/support/fastcgi_reference.h"
#include "tests/support/program_run.h"

namespace {

// What --listen with --workers `count` runs to its end over `fake`.
int32_t Supervise(FakeSystem& fake, uint32_t count) {
  static uint32_t workers;
  workers = count;
  return RunUntilEnd(fake, [] {
    ServiceOptions options;
    options.listen = "/run/k.sock";
    options.workers = workers;
    ServeFastCgi(RunPage, options);
    RunPage();
  });
}

size_t At(const FakeSystem& fake, const std::string& entry) {
  return static_cast<size_t>(std::find(fake.log.begin(), fake.log.end(), entry) - fake.log.begin());
}

}  // namespace

TEST(FastCgiWorkers, AWorkerThatEndsStartsAgainASecondOnAndAStopIsPassedOn) {
  FakeSystem fake;
  fake.milliseconds = 500;
  fake.worker_events = {{7002, 216, 0}, {-1, 0, 0}};
  ASSERT_EQ(Supervise(fake, 3), 0);
  EXPECT_EQ(fake.workers, (std::vector<int32_t>{7001, 7002, 7003, 7004}));
  EXPECT_EQ(fake.standard_error,
            "kestavon: worker 7002 ended with status 216; another starts in its place.\r\n");
  // The one in its place came a second after the first start there.
  EXPECT_EQ(fake.milliseconds, 1500u);
  EXPECT_LT(At(fake, "wait workers 1000"), At(fake, "start worker 7004"));
  for (const char* worker : {"7001", "7003", "7004"})
    EXPECT_LT(At(fake, "start worker 7004"), At(fake, std::string("stop worker ") + worker));
  EXPECT_EQ(fake.Count("stop worker 7002"), 0u);
  EXPECT_EQ(fake.Count("stop worker"), 3u);
  // The supervisor itself serves nothing; it is confined as a supervisor
  // once its first workers run, before it waits.
  EXPECT_EQ(fake.Count("start service"), 0u);
  EXPECT_EQ(fake.log[At(fake, "start worker 7003") + 1], "confine supervisor");
  EXPECT_LT(At(fake, "confine supervisor"), At(fake, "wait workers 1000"));
  EXPECT_EQ(fake.Count("confine"), 1u);
  EXPECT_EQ(fake.standard_output, "");
}

TEST(FastCgiWorkers, AutoStartsOneForEachProcessor) {
  FakeSystem fake;
  fake.processors = 6;
  ASSERT_EQ(Supervise(fake, kEveryProcessor), 0);
  EXPECT_EQ(fake.workers.size(), 6u);
}

TEST(FastCgiWorkers, SigquitOrAStopOutlastingItsBoundEndsTheWorkersAtOnce) {
  {
    FakeSystem fake;
    fake.worker_events = {{-1, 0, 2}};
    ASSERT_EQ(Supervise(fake, 2), 0);
    EXPECT_EQ(fake.Count("stop worker 7001 at once"), 1u);
    EXPECT_EQ(fake.Count("stop worker 7002 at once"), 1u);
    EXPECT_EQ(fake.Count("stop worker 7001"), 1u);  // that one alone
  }
  {
    FakeSystem fake;
    fake.worker_events = {{-1, 0, 1}, {-1, 0, 0}};  // a stop, then no worker ends
    ASSERT_EQ(Supervise(fake, 2), 0);
    EXPECT_EQ(fake.milliseconds, 5000u);
    EXPECT_LT(At(fake, "stop worker 7001"), At(fake, "wait workers 5000"));
    EXPECT_LT(At(fake, "wait workers 5000"), At(fake, "stop worker 7001 at once"));
    EXPECT_EQ(fake.Count("stop worker 7002 at once"), 1u);
  }
}

TEST(FastCgiWorkers, AWorkerReadiesAServiceOfItsOwnAndServes) {
  FakeSystem fake;
  fake.AddFile("/srv/www/cgi-bin/pelko.cfg", "/data/lines.txt\r\nhead\r\n");
  fake.AddFile("/data/lines.txt", "one\r\n");
  fake.worker_copy_at = 2;  // the program goes on as the second worker
  fake.connections.push_back(FakeSystem::Connection{});
  fake.connections[0].input = FcgiRequest(1);
  ASSERT_EQ(Supervise(fake, 3), 0);
  EXPECT_EQ(fake.workers, (std::vector<int32_t>{7001, 0}));
  EXPECT_EQ(DecodeAnswers(fake.connections[0].sent).answers.size(), 1u);
  // The listener was made once, before the workers; each readies its own
  // service and is confined once ready.
  EXPECT_EQ(fake.Count("listen "), 1u);
  EXPECT_LT(At(fake, "ready supervisor"), At(fake, "start worker 0"));
  EXPECT_LT(At(fake, "start worker 0"), At(fake, "start service"));
  EXPECT_LT(At(fake, "start service"), At(fake, "confine"));
  EXPECT_EQ(fake.Count("wait workers"), 0u);
}
