#include "fastcgi/fastcgi_responder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/page_driver.h"
#include "runtime/standard_files.h"
#include "runtime/startup.h"
#include "system/fake/fake_system.h"
#include "tests/support/expected_output.h"
#include "tests/support/fastcgi_reference.h"
#include "tests/support/program_run.h"

namespace {

const char kConfig[] = "/srv/www/cgi-bin/pelko.cfg";
const char kLines[] = "/data/lines.txt";
const char kHead[] = "<FONT SIZE=\"2\">Today:";

using FakeSetup = std::function<void(FakeSystem&)>;

void Install(FakeSystem& fake) {
  fake.AddFile(kConfig, std::string(kLines) + "\r\n" + kHead + "\r\n");
  fake.AddFile(kLines, "first\r\nsecond line\r\nthird\r\n");
  fake.milliseconds = 4711;
}

// What a CGI run over the same files gives.
FcgiPage CgiPage(const FakeSetup& setup) {
  FakeSystem fake;
  setup(fake);
  FcgiPage page;
  page.status = static_cast<uint32_t>(RunProgram(fake));
  page.output = fake.standard_output;
  page.error = fake.standard_error;
  return page;
}

FcgiAnswer Answer(uint16_t id, const FcgiPage& page) {
  FcgiAnswer a = EndAnswer(id, 0, page.status);
  a.output = page.output;
  a.error = page.error;
  return a;
}

// Serves the fake's connections until all are done and nothing more comes;
// returns the status the program ended with.
int32_t Serve(FakeSystem& fake) {
  fake.listening = true;
  return RunUntilEnd(fake, [] { ServeFastCgi(RunPage); });
}

FakeSystem::Connection Peer(const std::string& input, bool peer_ends = true) {
  FakeSystem::Connection c;
  c.input = input;
  c.peer_ends = peer_ends;
  return c;
}

std::vector<FcgiAnswer> Answers(const FakeSystem::Connection& c) {
  const FcgiExchange e = DecodeAnswers(c.sent);
  EXPECT_EQ(e.problem, "");
  return e.answers;
}

size_t LogIndex(const FakeSystem& fake, const std::string& entry) {
  return static_cast<size_t>(std::find(fake.log.begin(), fake.log.end(), entry) - fake.log.begin());
}

}  // namespace

TEST(FastCgiResponder, AsksOnlyWhetherItListensOfACgiRun) {
  FakeSystem cgi;
  Install(cgi);
  ASSERT_EQ(RunProgram(cgi), 0);
  FakeSystem fake;
  Install(fake);
  EXPECT_EQ(RunUntilEnd(fake,
                        [] {
                          ServeFastCgi(RunPage);
                          RunPage();
                        }),
            0);
  std::vector<std::string> expected = {"service listener"};
  expected.insert(expected.end(), cgi.log.begin(), cgi.log.end());
  EXPECT_EQ(fake.log, expected);
  EXPECT_EQ(fake.standard_output, cgi.standard_output);
}

TEST(FastCgiResponder, GivesEachRequestTheCgiPageHoweverItsBytesArrive) {
  const std::string stream =
      FcgiRequest(1, 1, {{"SCRIPT_NAME", "/cgi-bin/kestavon"}, {"QUERY_STRING", "x=1"}}) +
      FcgiRequest(2, 1, {}, "a body that is dropped") + FcgiRequest(3, 0);
  const FcgiPage page = CgiPage(Install);
  ASSERT_EQ(page.status, 0u);
  const std::vector<FcgiAnswer> expected = {Answer(1, page), Answer(2, page), Answer(3, page)};
  for (uint32_t split = 0; split <= stream.size(); ++split) {
    FakeSystem fake;
    Install(fake);
    fake.connections.push_back(Peer(stream, false));
    if (split == stream.size()) {
      fake.connections[0].pieces = {1};  // a byte at a time
    } else if (split > 0) {
      fake.connections[0].pieces = {split, 1u << 20};
    }
    ASSERT_EQ(Serve(fake), 0) << split;
    ASSERT_EQ(Answers(fake.connections[0]), expected) << split;
    // The request without FCGI_KEEP_CONN closed the connection; each
    // request read the configuration and the lines file again.
    EXPECT_TRUE(fake.connections[0].closed);
    EXPECT_EQ(fake.Count(std::string("open ") + kConfig), 3u);
    EXPECT_EQ(fake.Count(std::string("open ") + kLines), 3u);
    EXPECT_EQ(fake.OpenHandles(), 0u);
  }
}

TEST(FastCgiResponder, ARunTimeErrorEndsItsRequestAndTheNextStartsClean) {
  const struct {
    const char* what;
    FakeSetup setup;
    bool lasting;  // the second request meets it too
  } cases[] = {
      {"the lines file cannot be opened",
       [](FakeSystem& f) {
         Install(f);
         f.Fail(FakeOp::kOpen, kLines, 2);
       },
       false},
      {"a read of the open lines file fails",
       [](FakeSystem& f) {
         Install(f);
         f.Fail(FakeOp::kRead, kLines, 5);
       },
       false},
      {"a read of the open pelko.cfg fails",
       [](FakeSystem& f) {
         Install(f);
         f.Fail(FakeOp::kRead, kConfig, 5);
       },
       false},
      {"no pelko.cfg: the error page",
       [](FakeSystem& f) {
         Install(f);
         f.Fail(FakeOp::kOpen, kConfig, 2);
       },
       false},
      {"an empty line 1: standard input, which cannot be positioned",
       [](FakeSystem& f) {
         Install(f);
         f.AddFile(kConfig, std::string("\r\n") + kHead + "\r\n");
         f.SetStandardInput("a line\r\n", false);
       },
       true},
  };
  const FcgiPage sound = CgiPage(Install);
  for (const auto& c : cases) {
    const FcgiPage first = CgiPage(c.setup);
    ASSERT_NE(first.output, sound.output) << c.what;
    FakeSystem fake;
    c.setup(fake);
    fake.connections.push_back(Peer(FcgiRequest(1) + FcgiRequest(2)));
    ASSERT_EQ(Serve(fake), 0) << c.what;
    EXPECT_EQ(Answers(fake.connections[0]),
              (std::vector<FcgiAnswer>{Answer(1, first), Answer(2, c.lasting ? first : sound)}))
        << c.what;
    // A stop leaves no file open behind it.
    EXPECT_EQ(fake.OpenHandles(), 0u) << c.what;
  }
}

TEST(FastCgiResponder, APipelinedBurstIsAnsweredWithoutWaitingForMoreBytes) {
  // Far more answers than the output holds at once, all asked for in one
  // send: each full output is handed over and the reading goes on.
  FakeSystem fake;
  Install(fake);
  std::string burst;
  for (uint16_t id = 1; id < 40; ++id) burst += FcgiRequest(id);
  fake.connections = {Peer(burst + FcgiRequest(40, 0), false)};
  ASSERT_EQ(Serve(fake), 0);
  EXPECT_EQ(Answers(fake.connections[0]).size(), 40u);
  EXPECT_TRUE(fake.connections[0].closed);
  EXPECT_EQ(fake.milliseconds, 4711u);
}

TEST(FastCgiResponder, BadOrSlowConnectionsHoldNoOtherBack) {
  FakeSystem fake;
  Install(fake);
  std::string pipelined;
  for (uint16_t id = 1; id <= 30; ++id) pipelined += FcgiRequest(id);
  fake.connections = {
      Peer("", false),                              // connects and says nothing
      Peer(FcgiRecord(5, 1, "", 0, 2), false),      // a wrong version
      Peer(pipelined, false),                       // stops reading after 10 bytes
      Peer(FcgiRequest(1).substr(0, 20), true),     // ends inside a request
      Peer(FcgiRequest(1) + FcgiRequest(2), true),  // a sound one
  };
  fake.connections[2].peer_takes = 10;
  ASSERT_EQ(Serve(fake), 0);
  const FcgiPage page = CgiPage(Install);
  EXPECT_EQ(Answers(fake.connections[4]),
            (std::vector<FcgiAnswer>{Answer(1, page), Answer(2, page)}));
  EXPECT_EQ(fake.connections[1].sent, "");
  EXPECT_EQ(fake.connections[2].sent.size(), 10u);
  EXPECT_EQ(fake.connections[3].sent, "");
  for (const auto& c : fake.connections) EXPECT_TRUE(c.closed);
  // The bad ones closed at once and the sound one was answered before the
  // silent and the stuck ones were closed as idle, 30 s on.
  const auto closed = [&fake](size_t i) {
    return LogIndex(fake, "close connection " + std::to_string(fake.connections[i].handle));
  };
  EXPECT_LT(closed(1), closed(0));
  EXPECT_LT(closed(3), closed(0));
  EXPECT_LT(closed(4), closed(0));
  EXPECT_LT(closed(4), closed(2));
  EXPECT_GE(fake.milliseconds, 4711u + 30000u);
  EXPECT_LT(fake.milliseconds, 4711u + 32000u);
}

TEST(FastCgiResponder, AFailedTransferClosesItsConnectionAloneAndAFailedAcceptRests) {
  FakeSystem fake;
  Install(fake);
  // The first connection cannot be taken (out of handles, say); then one
  // whose receive fails, one whose send fails, and a sound one.
  fake.Fail(FakeOp::kAccept, "listener", EMFILE);
  fake.Fail(FakeOp::kReceive, "connection 0", ECONNRESET);
  fake.Fail(FakeOp::kSend, "connection 1", EPIPE);
  fake.connections = {Peer(FcgiRequest(1), false), Peer(FcgiRequest(1), false),
                      Peer(FcgiRequest(1) + FcgiRequest(2, 0), false)};
  ASSERT_EQ(Serve(fake), 0);
  EXPECT_EQ(fake.connections[0].sent, "");
  EXPECT_EQ(fake.connections[1].sent, "");
  // The requests ran a second on, after the rest.
  const FcgiPage page = CgiPage([](FakeSystem& f) {
    Install(f);
    f.milliseconds += 1000;
  });
  EXPECT_EQ(Answers(fake.connections[2]),
            (std::vector<FcgiAnswer>{Answer(1, page), Answer(2, page)}));
  // The broken ones closed at once, not at their idle limit; the listener
  // was taken up again after its rest of a second, and with every
  // connection closed no idle limit was waited for.
  const auto closed = [&fake](size_t i) {
    return LogIndex(fake, "close connection " + std::to_string(fake.connections[i].handle));
  };
  EXPECT_LT(closed(0), closed(2));
  EXPECT_LT(closed(1), closed(2));
  EXPECT_EQ(fake.Count("accept failed"), 1u);
  EXPECT_EQ(fake.milliseconds, 4711u + 1000u);
  EXPECT_EQ(fake.OpenHandles(), 0u);
}

TEST(FastCgiResponder, AServiceThatCannotStartEndsWithTheSystemsCodeAndAReport) {
  FakeSystem fake;
  Install(fake);
  fake.Fail(FakeOp::kStartService, "listener", EMFILE);
  fake.connections.push_back(Peer(FcgiRequest(1)));
  EXPECT_EQ(Serve(fake), EMFILE);
  EXPECT_EQ(ReportedCode(fake.standard_error), EMFILE) << fake.standard_error;
  EXPECT_EQ(fake.standard_output, "");
  EXPECT_EQ(fake.Count("accept"), 0u);
  EXPECT_EQ(fake.Count("open"), 0u);
}

TEST(FastCgiResponder, AStopAnswersWhatIsUnderWayThenEnds) {
  FakeSystem fake;
  Install(fake);
  // The first wait brings the connections, the second 20 bytes of the first
  // request, the third a stop; the rest of that request, and a second, come
  // after it.
  fake.stop_at_wait = 3;
  fake.connections = {Peer(FcgiRequest(1) + FcgiRequest(2), false), Peer("", false)};
  fake.connections[0].later_from = 20;
  fake.connections[0].later_at_wait = 4;
  ASSERT_EQ(Serve(fake), 0);
  const FcgiPage page = CgiPage(Install);
  // The request under way is answered; nothing that comes after it starts,
  // and the silent connection does not wait for its idle limit.
  EXPECT_EQ(Answers(fake.connections[0]), (std::vector<FcgiAnswer>{Answer(1, page)}));
  EXPECT_TRUE(fake.connections[0].closed && fake.connections[1].closed);
  EXPECT_EQ(fake.milliseconds, 4711u);
  // A management record received whole or in part before the stop is read
  // to its end and answered, but a request after it, though it comes in the
  // same bytes, starts no page: the connection closes at once.
  const std::string values = FcgiRecord(9, 0, FcgiPairs({{"FCGI_MAX_CONNS", ""}}));
  for (const size_t before : {size_t{10}, values.size()}) {
    FakeSystem managed;
    Install(managed);
    managed.stop_at_wait = 3;
    managed.connections = {Peer(values + FcgiRequest(1), false)};
    managed.connections[0].later_from = before;
    managed.connections[0].later_at_wait = 4;
    ASSERT_EQ(Serve(managed), 0) << before;
    const std::vector<FcgiAnswer> answers = Answers(managed.connections[0]);
    ASSERT_EQ(answers.size(), 1u) << before;
    EXPECT_EQ(answers[0].kind, FcgiAnswer::kValues) << before;
    EXPECT_TRUE(managed.connections[0].closed) << before;
    EXPECT_EQ(managed.milliseconds, 4711u) << before;
  }
}

TEST(FastCgiResponder, AStopAnswersEveryWholeRequestReceivedBeforeIt) {
  // More kept connections than one wait reports, each with a whole request
  // waiting as the stop comes; one that pipelines without end, a request at
  // a time; one whose request stays half sent.
  const uint32_t kWaiting = 96;
  FakeSystem fake;
  Install(fake);
  fake.stop_at_wait = 2;
  for (uint32_t i = 0; i < kWaiting; ++i) {
    fake.connections.push_back(Peer(FcgiRequest(1), false));
    fake.connections.back().later_from = 0;
    fake.connections.back().later_at_wait = 2;
  }
  std::string pipelined;
  for (uint16_t id = 1; id <= 30; ++id) pipelined += FcgiRequest(id);
  fake.connections.push_back(Peer(pipelined, false));
  fake.connections.back().pieces = {static_cast<uint32_t>(FcgiRequest(1).size())};
  fake.connections.push_back(Peer(FcgiRequest(1).substr(0, 20), false));
  ASSERT_EQ(Serve(fake), 0);
  for (uint32_t i = 0; i < kWaiting; ++i) {
    ASSERT_EQ(Answers(fake.connections[i]).size(), 1u) << i;
    EXPECT_TRUE(fake.connections[i].closed);
  }
  // The wait that brought the stop reported the first 64 alone; the stop's
  // one read brought the pipeliner's first request: no second starts.
  EXPECT_EQ(Answers(fake.connections[kWaiting]).size(), 1u);
  EXPECT_TRUE(fake.connections[kWaiting].closed);
  EXPECT_EQ(fake.connections[kWaiting + 1].sent, "");
  // The half-sent request held the process to the stop's limit, no longer.
  EXPECT_EQ(fake.milliseconds, 4711u + 3000u);
}

TEST(FastCgiResponder, ARequestMustArriveWholeAndItsAnswerBeTakenWithinTenSeconds) {
  const struct {
    const char* what;
    FakeSystem::Connection peer;
    uint32_t closed_after;
  } cases[] = {
      {"says nothing", Peer("", false), 30000},
      {"stops inside a request", Peer(FcgiRequest(1).substr(0, 20), false), 10000},
      {"takes no answer", Peer(FcgiRequest(1), false), 10000},
  };
  for (const auto& c : cases) {
    FakeSystem fake;
    Install(fake);
    fake.connections = {c.peer};
    if (std::string(c.what) == "takes no answer") fake.connections[0].peer_takes = 0;
    ASSERT_EQ(Serve(fake), 0) << c.what;
    EXPECT_TRUE(fake.connections[0].closed) << c.what;
    EXPECT_EQ(fake.milliseconds - 4711u, c.closed_after) << c.what;
  }
  // Each request on a connection has ten seconds from its first byte: the
  // second, sent in eight, is answered; the third, a byte a second, is
  // closed at its limit though its bytes keep coming (it would be whole in
  // 32 s, and the idle limit is never reached).
  FakeSystem fake;
  Install(fake);
  fake.milliseconds_per_wait = 1000;
  const uint32_t size = static_cast<uint32_t>(FcgiRequest(1).size());
  ASSERT_EQ(size, 32u);
  fake.connections = {Peer(FcgiRequest(1) + FcgiRequest(2) + FcgiRequest(3), false)};
  fake.connections[0].pieces = {size + 1, 4, 4, 4, 4, 4, 4, 4, 3, 1};
  ASSERT_EQ(Serve(fake), 0);
  EXPECT_EQ(DecodeAnswers(fake.connections[0].sent).answers.size(), 2u);
  EXPECT_TRUE(fake.connections[0].closed);
  EXPECT_LT(fake.milliseconds - 4711u, 25000u);
}

TEST(FastCgiResponder, AFullTableMakesRoomByClosingTheIdlest) {
  FakeSystem fake;
  Install(fake);
  fake.connection_limit = 2;
  fake.connections = {
      Peer("", false), Peer("", false),
      Peer(FcgiRecord(9, 0, FcgiPairs({{"FCGI_MAX_CONNS", ""}, {"FCGI_MPXS_CONNS", ""}})) +
           FcgiRequest(1, 0))};
  ASSERT_EQ(Serve(fake), 0);
  FcgiAnswer values;
  values.kind = FcgiAnswer::kValues;
  values.values = {{"FCGI_MAX_CONNS", "2"}, {"FCGI_MPXS_CONNS", "0"}};
  // A new connection that has sent nothing is given a second before it may
  // be closed for room: the third is taken then.
  const FcgiPage page = CgiPage([](FakeSystem& f) {
    Install(f);
    f.milliseconds += 1000;
  });
  EXPECT_EQ(Answers(fake.connections[2]), (std::vector<FcgiAnswer>{values, Answer(1, page)}));
  const auto closed = [&fake](size_t i) {
    return LogIndex(fake, "close connection " + std::to_string(fake.connections[i].handle));
  };
  EXPECT_LT(closed(0), closed(2));  // closed to take the third
  EXPECT_GT(closed(1), closed(2));  // left until its idle limit
}

TEST(FastCgiResponder, ConfinesItselfOnceReadyAndBeforeTakingAConnection) {
  FakeSystem fake;
  Install(fake);
  fake.connections.push_back(Peer(FcgiRequest(1)));
  ASSERT_EQ(Serve(fake), 0);
  EXPECT_EQ(Answers(fake.connections[0]), (std::vector<FcgiAnswer>{Answer(1, CgiPage(Install))}));
  EXPECT_EQ(fake.Count("confine"), 1u);
  EXPECT_LT(LogIndex(fake, "start service"), LogIndex(fake, "confine"));
  EXPECT_LT(LogIndex(fake, "executable path"), LogIndex(fake, "confine"));
  EXPECT_LT(LogIndex(fake, "confine"),
            LogIndex(fake, "accept " + std::to_string(fake.connections[0].handle)));
  EXPECT_NE(fake.refused_call_handler, nullptr);
  EXPECT_EQ(fake.standard_error, "");
}

TEST(FastCgiResponder, ServesUnconfinedWhereConfinementIsRefusedOrTurnedOffAndSaysSoOnce) {
  struct Case {
    bool turned_off;
    int32_t refusal;
    std::string notice;
  };
  const Case cases[] = {
      {true, 0, "kestavon: serving unconfined, as KESTAVON_NO_SANDBOX=1 asks.\r\n"},
      {false, EINVAL,
       "kestavon: serving unconfined: the system refused the system-call filter (" +
           std::to_string(EINVAL) + ").\r\n"},
  };
  for (const Case& c : cases) {
    FakeSystem fake;
    Install(fake);
    fake.confinement_turned_off = c.turned_off;
    if (c.refusal != 0) fake.Fail(FakeOp::kConfine, "process", c.refusal);
    fake.connections = {Peer(FcgiRequest(1, 1) + FcgiRequest(2, 0))};
    ASSERT_EQ(Serve(fake), 0) << c.notice;
    const FcgiPage page = CgiPage(Install);
    EXPECT_EQ(Answers(fake.connections[0]),
              (std::vector<FcgiAnswer>{Answer(1, page), Answer(2, page)}));
    EXPECT_EQ(fake.standard_error, c.notice);
    EXPECT_EQ(fake.refused_call_handler, nullptr);
  }
}

TEST(FastCgiResponder, ARefusedCallEndsTheProcessWithAReportThatNamesIt) {
  FakeSystem fake;
  Install(fake);
  fake.thread_id = 4242;
  ASSERT_EQ(Serve(fake), 0);
  ASSERT_NE(fake.refused_call_handler, nullptr);
  const std::string served_error = fake.standard_error;
  // As the system runs it: on the platform's own layer, whatever the
  // responder put in its place.
  EXPECT_EQ(RunUntilEnd(fake, [&fake] { fake.refused_call_handler(59, 0x4012AB); }), 217);
  EXPECT_EQ(served_error, "");
  EXPECT_EQ(fake.standard_error,
            "Runtime error 217 at 004012AB (system call#59) (Exception E0000001) TID=4242.\r\n");
  EXPECT_EQ(fake.exit_status, 217);
}

TEST(FastCgiResponder, AFullTableClosesOnlyAConnectionWithoutWork) {
  const std::string half = FcgiRequest(1).substr(0, 20);
  const auto peer = [](const std::string& input, int connects_at_wait = 0,
                       uint64_t takes = UINT64_MAX) {
    FakeSystem::Connection c = Peer(input, false);
    c.connects_at_wait = connects_at_wait;
    c.peer_takes = takes;
    return c;
  };
  const struct {
    const char* what;
    uint32_t limit;
    std::vector<FakeSystem::Connection> peers;
    std::vector<size_t> answers;        // each connection's, in turn
    std::vector<size_t> closing_order;  // the first connections to close, in turn
  } cases[] = {
      {"whole requests wait on every connection: none is lost",
       2,
       {peer(FcgiRequest(1)), peer(FcgiRequest(1, 0)), peer(FcgiRequest(1, 0))},
       {1, 1, 1},
       {1}},
      {"a kept connection with nothing waiting goes before one inside a request",
       2,
       {peer(FcgiRequest(1)), peer(half), peer(FcgiRequest(1, 0), 3)},
       {1, 0, 1},
       {0, 2, 1}},
      {"then the one inside a request, never one whose answer waits",
       2,
       {peer(half), peer(FcgiRequest(1), 0, 0), peer(FcgiRequest(1, 0), 2)},
       {0, 0, 1},
       {0, 2, 1}},
      {"a table full of work leaves the new one waiting until a slot frees",
       1,
       {peer(FcgiRequest(1), 0, 0), peer(FcgiRequest(1, 0))},
       {0, 1},
       {0, 1}},
  };
  for (const auto& c : cases) {
    FakeSystem fake;
    Install(fake);
    fake.connection_limit = c.limit;
    fake.connections = c.peers;
    ASSERT_EQ(Serve(fake), 0) << c.what;
    std::vector<std::pair<size_t, size_t>> closed;
    for (size_t i = 0; i < fake.connections.size(); ++i) {
      const FakeSystem::Connection& served = fake.connections[i];
      EXPECT_EQ(DecodeAnswers(served.sent).answers.size(), c.answers[i]) << c.what << ": " << i;
      closed.emplace_back(LogIndex(fake, "close connection " + std::to_string(served.handle)), i);
    }
    std::sort(closed.begin(), closed.end());
    std::vector<size_t> order;
    for (const auto& [at, i] : closed)
      if (order.size() < c.closing_order.size()) order.push_back(i);
    EXPECT_EQ(order, c.closing_order) << c.what;
  }
}

TEST(FastCgiResponder, ListensWhereTheCommandLineSaysInsteadOfAskingForAListener) {
  FakeSystem fake;
  Install(fake);
  fake.connections.push_back(Peer(FcgiRequest(1)));
  EXPECT_EQ(RunUntilEnd(fake,
                        [] {
                          ServiceOptions options;
                          options.listen = "/run/k.sock";
                          options.socket_mode = 0660;
                          options.socket_owner = "www-data";
                          ServeFastCgi(RunPage, options);
                        }),
            0);
  EXPECT_EQ(fake.log.front(), "listen /run/k.sock mode 432 owner www-data");
  EXPECT_EQ(fake.Count("service listener"), 0u);
  EXPECT_EQ(Answers(fake.connections[0]), (std::vector<FcgiAnswer>{Answer(1, CgiPage(Install))}));
}

TEST(FastCgiResponder, AListenerThatCannotBeMadeEndsBeforeAnyConnection) {
  const struct {
    int32_t code;
    int32_t status;
    const char* message;  // the first line; none for a report
  } cases[] = {
      {kBadAddress, kUsageStatus, "kestavon: bad address: 10.0.0.300:80\n"},
      {kBadOwner, kUsageStatus, "kestavon: no such user or group: nobody:nogroup\n"},
      {EADDRINUSE, EADDRINUSE, nullptr},
      {EACCES, EACCES, nullptr},
  };
  for (const auto& c : cases) {
    FakeSystem fake;
    Install(fake);
    fake.Fail(FakeOp::kListen, "listener", c.code);
    fake.connections.push_back(Peer(FcgiRequest(1)));
    EXPECT_EQ(RunUntilEnd(fake,
                          [] {
                            ServiceOptions options;
                            options.listen = "10.0.0.300:80";
                            options.socket_owner = "nobody:nogroup";
                            ServeFastCgi(RunPage, options);
                          }),
              c.status);
    if (c.message != nullptr) {
      EXPECT_EQ(fake.standard_error.substr(0, fake.standard_error.find('\n') + 1), c.message);
    } else {
      EXPECT_EQ(ReportedCode(fake.standard_error), c.code) << fake.standard_error;
    }
    EXPECT_EQ(fake.standard_output, "");
    EXPECT_EQ(fake.Count("start service"), 0u);
    EXPECT_EQ(fake.Count("accept"), 0u);
  }
}
