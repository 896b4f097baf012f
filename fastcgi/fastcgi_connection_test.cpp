/*
 * Streams of FastCGI records are fed to the connection code, and the answers it writes are decoded
 * and compared with expected ones. `Cases` pairs streams with answers listed by hand;
 * `DriveConnection` runs a stream in given pieces, with a given output size and an optional bound,
 * and `ReferenceExchange` works out the same exchange for comparison where no list is written.
 * Page text comes from `PageFor` on both sides, so an expected page follows from the request id
 * alone. Later tests call the connection functions directly with outputs of chosen sizes, and the
 * last one checks the decoder that the others rely on.
 */
#include "fastcgi/fastcgi_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fastcgi_reference.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The GET_VALUES case spells this number out as the text "512", so the two must change together.
constexpr uint32_t kMostConnections = 512;

// Request 7's page stops with a report; every other one is a page.
FcgiPage PageFor(uint16_t id) {
  FcgiPage page;
  page.output = "Content-type: text/html\r\n\r\npage of " + std::to_string(id) + "\r\n";
  // Only this id writes to standard error, so it is the one whose answer carries an FCGI_STDERR
  // stream with its end record and a nonzero application status.
  if (id == 7) {
    page.error = "Runtime error 2 at 00401160 (line_picker.cpp#48) TID=1.\r\n";
    page.status = 2;
  }
  return page;
}

FcgiAnswer Page(uint16_t id) {
  const FcgiPage page = PageFor(id);
  FcgiAnswer a = EndAnswer(id, kFcgiRequestComplete, page.status);
  a.output = page.output;
  a.error = page.error;
  return a;
}

// An empty list still expects an answer: a GET_VALUES that asks for no known name gets a
// GET_VALUES_RESULT with no content, not silence.
FcgiAnswer Values(const Pairs& values) {
  FcgiAnswer a;
  a.kind = FcgiAnswer::kValues;
  a.values = values;
  return a;
}

// A case with `malformed` must also set `closes`, because `MarkMalformed` sets both flags on the
// connection.
struct Case {
  const char* what;
  std::string stream;
  std::vector<FcgiAnswer> answers;
  bool closes = false;
  bool malformed = false;
};

// Records are built from raw numbers: type, request id, content, padding, version. Types are 1
// begin, 2 abort, 3 end, 4 parameters, 5 body, 6 and 7 the output streams, 8 filter data and 9
// GET_VALUES. The second number of an `EndAnswer` is the protocol status: 0 complete, 1 cannot
// multiplex, 3 unknown role.
std::vector<Case> Cases() {
  // Both lengths exceed 127, so a pair states them in four bytes. For 200 these are 80 00 00 C8:
  // the first leaves 0 once its top bit is masked off, and the shifts then give 0, 0 and 200. The
  // name is also longer than `kFcgiMostValueName`, so its bytes past 15 are counted but not
  // stored, and `EndPair` must compare lengths before it compares bytes.
  const std::string long_name(200, 'N'), long_value(300, 'v');
  // Some outcomes are easy to misread. The page is due at whichever empty record comes second, so
  // a body may end before the parameters do. A begin refused for multiplexing leaves the
  // connection open although its own keep flag is 0. The pair cut short announces 14 name bytes
  // and brings 11, so the record ends in the name step; the cut length ends while still in the
  // first step, and only `length_got` being 2 reveals it. The last stream stops two bytes into a
  // body, which is no error: more input could follow.
  return {
      {"a kept-alive request", FcgiRequest(1), {Page(1)}},
      {"a request that closes the connection, and bytes after it",
       FcgiRequest(1, 0) + FcgiRequest(2),
       {Page(1)},
       true},
      {"parameters and a body in several padded records, the body before their end",
       FcgiBegin(3) +
           FcgiRecord(4, 3,
                      FcgiPairs({{"SCRIPT_NAME", "/cgi-bin/kestavon"}, {long_name, long_value}}),
                      5) +
           FcgiRecord(5, 3, "x=1&y=2", 1) + FcgiRecord(4, 3, FcgiPairs({{"A", ""}}), 7) +
           FcgiRecord(4, 3, "", 3) + FcgiRecord(5, 3, std::string(9000, 'b'), 255) +
           FcgiRecord(5, 3, "", 0),
       {Page(3)}},
      {"requests one after another, a run-time error among them",
       FcgiRequest(1) + FcgiRequest(7) + FcgiRequest(1, 0),
       {Page(1), Page(7), Page(1)},
       true},
      {"GET_VALUES: each known name once, in one order, an unknown one left out",
       FcgiRecord(9, 0,
                  FcgiPairs({{"FCGI_MPXS_CONNS", ""},
                             {"FCGI_OTHER", ""},
                             {"FCGI_MAX_CONNS", ""},
                             {"FCGI_MAX_REQS", "x"},
                             {"FCGI_MPXS_CONNS", ""},
                             {long_name, ""}}),
                  2),
       {Values({{"FCGI_MAX_CONNS", "512"}, {"FCGI_MAX_REQS", "512"}, {"FCGI_MPXS_CONNS", "0"}})}},
      {"GET_VALUES with nothing asked, between two requests",
       FcgiRequest(1) + FcgiRecord(9, 0, "") + FcgiRequest(2),
       {Page(1), Values({}), Page(2)}},
      {"a GET_VALUES pair that runs past its record",
       FcgiRecord(9, 0, std::string("\x0E\x00", 2) + "FCGI_MAX_CO") + FcgiRequest(1),
       {},
       true,
       true},
      {"a pair's four-byte length cut by the record's end",
       FcgiRecord(9, 0, std::string("\x80\x00", 2)),
       {},
       true,
       true},
      {"unknown types, of a management record and of a request's",
       FcgiRecord(20, 0, "abc") + FcgiRecord(0, 5, "") + FcgiRecord(255, 1, "", 3) +
           FcgiRecord(1, 0, std::string(3, 'x')) + FcgiRequest(1),
       {UnknownTypeAnswer(20), UnknownTypeAnswer(0), UnknownTypeAnswer(255), UnknownTypeAnswer(1),
        Page(1)}},
      {"records a responder is never sent, and records of no request under way, are dropped",
       FcgiRecord(6, 1, "out") + FcgiRecord(8, 1, "data") + FcgiRecord(4, 9, "") +
           FcgiRecord(5, 9, "") + FcgiRecord(2, 9, "") + FcgiBegin(1) + FcgiRecord(3, 1, "") +
           FcgiRecord(8, 1, "filter data") + FcgiRecord(4, 1, "") + FcgiRecord(4, 1, "more") +
           FcgiRecord(5, 2, "") + FcgiRecord(5, 1, ""),
       {Page(1)}},
      {"another role, kept alive",
       FcgiBegin(4, 2, 1) + FcgiRecord(4, 4, "") + FcgiRecord(5, 4, "") + FcgiRequest(1),
       {EndAnswer(4, 3), Page(1)}},
      {"another role, not kept alive",
       FcgiBegin(4, 3, 0) + FcgiRequest(1),
       {EndAnswer(4, 3)},
       true},
      {"a second request while one is under way",
       FcgiBegin(1) + FcgiRecord(4, 1, "") + FcgiBegin(2, 1, 0) + FcgiRecord(4, 2, "") +
           FcgiRecord(5, 2, "") + FcgiRecord(5, 1, ""),
       {EndAnswer(2, 1), Page(1)}},
      {"a second BEGIN_REQUEST for the request under way",
       FcgiBegin(1) + FcgiBegin(1) + FcgiRecord(4, 1, "") + FcgiRecord(5, 1, ""),
       {},
       true,
       true},
      {"an abort, kept alive, then a request with the same id",
       FcgiBegin(1) + FcgiRecord(4, 1, "") + FcgiRecord(2, 1, "") + FcgiRecord(5, 1, "") +
           FcgiRequest(1),
       {EndAnswer(1, 0), Page(1)}},
      {"an abort that closes the connection",
       FcgiBegin(1, 1, 0) + FcgiRecord(2, 1, "x") + FcgiRequest(2),
       {EndAnswer(1, 0)},
       true},
      {"a wrong version after a request",
       FcgiRequest(1) + FcgiRecord(5, 1, "", 0, 2),
       {Page(1)},
       true,
       true},
      {"a BEGIN_REQUEST body of 7 bytes", FcgiRecord(1, 1, std::string(7, '\0')), {}, true, true},
      {"a stream cut short inside a record",
       FcgiBegin(1) + FcgiRecord(4, 1, "") + FcgiRecord(5, 1, "body").substr(0, 10),
       {}},
  };
}

// The answer bytes don't show whether the connection closed or met bad input, so both flags are
// copied from the driver's result.
FcgiExchange Decoded(const FcgiDriven& driven) {
  FcgiExchange e = DecodeAnswers(driven.output);
  e.closes = driven.closed;
  e.malformed = driven.malformed;
  return e;
}

void ExpectExchange(const Case& c, const FcgiExchange& e, const std::string& how) {
  // Built only to describe the wanted exchange in a failure message; the check itself compares
  // with the case's own fields.
  FcgiExchange expected;
  expected.answers = c.answers;
  expected.closes = c.closes;
  expected.malformed = c.malformed;
  EXPECT_EQ(e.problem, "") << c.what << how;
  EXPECT_TRUE(e.answers == c.answers && e.closes == c.closes && e.malformed == c.malformed)
      << c.what << how << "\n  got:  " << Describe(e) << "\n  want: " << Describe(expected);
}

}  // namespace

TEST(FcgiConnection, AnswersEachStreamWholeOrSplitAtEveryByte) {
  for (const Case& c : Cases()) {
    const FcgiDriven whole = DriveConnection(c.stream, {}, 4096, kMostConnections, PageFor);
    ExpectExchange(c, Decoded(whole), " (whole)");
    // The same bytes, however the stream is cut.
    for (uint32_t split = 1; split < c.stream.size(); ++split) {
      // The second size is larger than any case's stream, so it takes all that remains. A split at
      // 8 ends the first call just after a header: the record is started with its content still
      // due, and the next call must go straight to the body.
      const FcgiDriven two =
          DriveConnection(c.stream, {split, 1u << 20}, 4096, kMostConnections, PageFor);
      // An assertion stops at the first differing split, where an expectation would report a
      // failure for each later one too.
      ASSERT_EQ(two.output, whole.output) << c.what << " split at " << split;
      ASSERT_EQ(two.closed, whole.closed) << c.what << " split at " << split;
    }
    const FcgiDriven bytes = DriveConnection(c.stream, {1}, 4096, kMostConnections, PageFor);
    EXPECT_EQ(bytes.output, whole.output) << c.what << " a byte at a time";
  }
}

// The bound test below takes its expected answers from the reference, so the reference must first
// match the lists written by hand.
TEST(FcgiConnection, TheReferenceAgreesWithEveryCase) {
  for (const Case& c : Cases())
    ExpectExchange(c, ReferenceExchange(c.stream, kMostConnections, PageFor), " (reference)");
}

TEST(FcgiConnection, WaitsForRoomBeforeReadingARecord) {
  // Forty pipelined requests need far more than a small output holds: each
  // full output is handed over and the reading goes on where it stopped.
  std::string stream;
  std::vector<FcgiAnswer> answers;
  for (uint16_t id = 1; id <= 40; ++id) {
    // A management record of unknown type follows each request, so small answers alternate with
    // pages and the output can fill after either.
    stream += FcgiRequest(id) + FcgiRecord(30, 0, "");
    answers.push_back(Page(id));
    answers.push_back(UnknownTypeAnswer(30));
  }
  // Only 100 bytes can be used before the room drops below `kFcgiAnswerRoom` and reading pauses. A
  // page takes at least 70: a header of 8, 38 of text, a stream end of 8 and an END_REQUEST of 16.
  // Two pages therefore always exceed it.
  const FcgiDriven driven =
      DriveConnection(stream, {}, kFcgiAnswerRoom + 100, kMostConnections, PageFor);
  ExpectExchange({"forty requests", stream, answers}, Decoded(driven), "");
}

TEST(FcgiConnection, ABoundLetsOnlyWhatBeginsWithinItStart) {
  // A stop's bound: a record that begins within it is read, and so is the
  // rest of a request begun there; the first record past it with no request
  // under way ends the reading.
  const std::string one = FcgiRequest(1), values = FcgiRecord(9, 0, FcgiPairs({{"FCGI_X", ""}}));
  const uint32_t size = static_cast<uint32_t>(one.size());
  // With a bound of 1, one byte is read and the bound falls to 0. `Readable` then allows the 7
  // header bytes left, the rest of that record, and one header at a time while request 1 is under
  // way. After its page nothing is under way, so 0 bytes are allowed and reading stops before
  // request 2. With `size + 1`, one byte of the bound is left at that point, which is enough to
  // start request 2 and so to finish it.
  const struct {
    const char* what;
    std::string stream;
    uint32_t bound;
    std::vector<FcgiAnswer> answers;
    // Stopping at the bound counts as closing, though no request asked for it. In the last case 8
    // bytes of the bound remain when the input runs out, so the connection stays open.
    bool closes;
  } cases[] = {
      {"nothing within it", one + one, 0, {}, true},
      {"a request's first byte within it", one + FcgiRequest(2), 1, {Page(1)}, true},
      {"a request that ends at it", one + FcgiRequest(2), size, {Page(1)}, true},
      {"a byte of the next within it", one + FcgiRequest(2), size + 1, {Page(1), Page(2)}, true},
      {"a management record begun within it",
       values + one,
       static_cast<uint32_t>(values.size()) - 1,
       {Values({})},
       true},
      {"the stream ends before it", one, size + 8, {Page(1)}, false},
  };
  for (const auto& c : cases) {
    const FcgiDriven driven =
        DriveConnection(c.stream, {}, 4096, kMostConnections, PageFor, c.bound);
    ExpectExchange({c.what, c.stream, c.answers, c.closes}, Decoded(driven), "");
    ExpectExchange({c.what, c.stream, c.answers, c.closes},
                   ReferenceExchange(c.stream, kMostConnections, PageFor, c.bound), " (reference)");
  }
  // The loop and the reference agree at every bound, however the bytes come.
  for (const Case& c : Cases())
    for (uint32_t bound = 0; bound <= c.stream.size(); ++bound) {
      const FcgiExchange expected = ReferenceExchange(c.stream, kMostConnections, PageFor, bound);
      const std::string how = " bound " + std::to_string(bound);
      // The pieces are the whole stream, single bytes, and a cut exactly at the bound, where the
      // end of a piece and the end of the allowance coincide.
      for (const std::vector<uint32_t>& pieces : {std::vector<uint32_t>{}, {1}, {bound, 1u << 20}})
        ExpectExchange(
            {c.what, c.stream, expected.answers, expected.closes, expected.malformed},
            Decoded(DriveConnection(c.stream, pieces, 4096, kMostConnections, PageFor, bound)),
            how);
    }
}

TEST(FcgiConnection, TheLoopHandsOverWhenFullAndWaitsOnlyForRoomItLacks) {
  // Forty pipelined requests through an output that holds few answers, and
  // a peer that takes all, nothing, or all and then fails.
  std::string stream;
  for (uint16_t id = 1; id <= 40; ++id) stream += FcgiRequest(id);
  enum Peer { kTakesAll, kTakesNothing, kFails };
  // The callbacks are plain function pointers and can capture nothing, so all they use is reached
  // through the context pointer to this struct.
  struct Served {
    FcgiConnection connection;
    uint8_t bytes[kFcgiAnswerRoom + 100];
    FcgiOutput out;
    Peer peer;
    uint32_t pages = 0, hand_overs = 0;
  };
  const auto run_page = [](void* context) {
    Served& s = *static_cast<Served*>(context);
    // The id must be read before `FinishFcgiRequest`, which sets it to 0.
    const FcgiPage page = PageFor(s.connection.request_id);
    WriteFcgiStream(s.connection, s.out, false, page.output.data(),
                    static_cast<uint32_t>(page.output.size()));
    FinishFcgiRequest(s.connection, s.out, 0);
    ++s.pages;
  };
  const auto hand_over = [](void* context) {
    Served& s = *static_cast<Served*>(context);
    ++s.hand_overs;
    // A failing peer still empties the output, so it is the false result, not a lack of room, that
    // must end the loop. A peer that takes nothing returns true and leaves the room short, which
    // gives `kNeedRoom` after a single call.
    if (s.peer != kTakesNothing) DropFcgiOutput(s.out, s.out.length);
    return s.peer != kFails;
  };
  const struct {
    Peer peer;
    FcgiServed served;
    bool all_read;
    uint32_t hand_overs;
  } cases[] = {
      {kTakesAll, FcgiServed::kNeedInput, true, 0},  // as often as the output fills
      {kTakesNothing, FcgiServed::kNeedRoom, false, 1},
      {kFails, FcgiServed::kEnded, false, 1},
  };
  for (const auto& c : cases) {
    Served s;
    StartFcgiConnection(s.connection, kMostConnections);
    StartFcgiOutput(s.out, s.bytes, sizeof s.bytes);
    s.peer = c.peer;
    const FcgiServer server = {&s, run_page, hand_over};
    uint32_t consumed = 0;
    EXPECT_EQ(
        ServeFcgiInput(s.connection, reinterpret_cast<const uint8_t*>(stream.data()),
                       static_cast<uint32_t>(stream.size()), s.out, server, nullptr, &consumed),
        c.served)
        << c.peer;
    // For the peers that stop the loop, the output runs short by the end of the second page at the
    // latest, with most of the stream unread.
    EXPECT_EQ(consumed == stream.size(), c.all_read) << c.peer;
    // Every request read was answered, none twice; the output was handed
    // over each time it filled, and not once more after a peer that took
    // nothing or failed.
    EXPECT_EQ(s.pages, consumed / FcgiRequest(1).size()) << c.peer;
    if (c.peer == kTakesAll) {
      EXPECT_EQ(s.pages, 40u);
      // A hand-over comes after at most two pages, so forty pages need about twenty; 5 is a loose
      // lower limit.
      EXPECT_GT(s.hand_overs, 5u);
    } else {
      EXPECT_EQ(s.hand_overs, c.hand_overs) << c.peer;
    }
  }
}

// `FcgiAnswerSize` is an upper limit. For no output at all it gives 8 + 8 + 8 + 8 = 32, while 24
// are written, because the standard error end is left out when nothing was written there. It
// counts headers by full records, not by 128-byte pieces, so consecutive writes to a stream have
// to share records.
TEST(FcgiConnection, AnAnswerFitsTheRoomItsSizeSays) {
  // A page's streams written as standard output hands them over, in pieces
  // of up to 128 bytes, into an output of exactly the answer's size: every
  // write and the request's end fit.
  const uint32_t sizes[][2] = {{0, 0},     {1, 0},     {7, 1},          {8, 255},
                               {590, 255}, {128, 128}, {65535, 3},      {65536, 0},
                               {70000, 9}, {0, 65536}, {131071, 65535}, {kFcgiAnswerRoom, 0}};
  for (const auto& [output, error] : sizes) {
    FcgiConnection connection;
    StartFcgiConnection(connection, kMostConnections);
    const std::string request = FcgiRequest(1);
    // The request is read into a separate output, since `ConsumeFcgi` reads no record with less
    // than `kFcgiAnswerRoom` free and the exact buffer may be as small as 32 bytes.
    uint8_t room[kFcgiAnswerRoom];
    FcgiOutput out;
    StartFcgiOutput(out, room, kFcgiAnswerRoom);
    uint32_t consumed = 0;
    ASSERT_EQ(ConsumeFcgi(connection, reinterpret_cast<const uint8_t*>(request.data()),
                          static_cast<uint32_t>(request.size()), out, &consumed),
              FcgiEvent::kRequestReady);
    // Reading a plain request appends nothing, so the output can be switched to the exact buffer
    // while the page is due.
    std::vector<uint8_t> buffer(FcgiAnswerSize(output, error));
    StartFcgiOutput(out, buffer.data(), static_cast<uint32_t>(buffer.size()));
    const std::string bytes(output > error ? output : error, 'x');
    // A count of 0 makes no write, so an unused standard error stream stays unmarked and gets no
    // end record.
    for (const auto& [stream, count] : {std::pair{false, output}, std::pair{true, error}})
      for (uint32_t at = 0; at < count; at += 128)
        ASSERT_TRUE(WriteFcgiStream(connection, out, stream, bytes.data(),
                                    count - at < 128 ? count - at : 128))
            << output << " " << error << " at " << at;
    ASSERT_TRUE(FinishFcgiRequest(connection, out, 0)) << output << " " << error;
    // Only the bytes written are decoded, as the buffer may be larger than the answer.
    const FcgiExchange e = DecodeAnswers(std::string(buffer.begin(), buffer.begin() + out.length));
    EXPECT_EQ(e.problem, "");
    ASSERT_EQ(e.answers.size(), 1u);
    EXPECT_EQ(e.answers[0].output.size(), output);
    EXPECT_EQ(e.answers[0].error.size(), error);
  }
}

TEST(FcgiConnection, TheDecoderNamesAnswersOutOfPlace) {
  // Eight zero bytes form an END_REQUEST body with application status 0 and protocol status 0,
  // request complete.
  const std::string end = FcgiRecord(3, 1, std::string(8, '\0'));
  const std::string out = FcgiRecord(6, 1, "page", 4), out_end = FcgiRecord(6, 1, "");
  const std::string err = FcgiRecord(7, 1, "report", 2), err_end = FcgiRecord(7, 1, "");
  // The first two answers are well formed and expect no problem text. The others each break one
  // ordering rule that `FinishFcgiRequest` keeps: standard output ends first, standard error ends
  // only if it was written to, and END_REQUEST comes last.
  const struct {
    std::string answer, problem;
  } cases[] = {
      {out + out_end + end, ""},
      {out + out_end + err + err_end + end, ""},
      {out + out_end + err_end + end, "an FCGI_STDERR end with nothing before it"},
      {err_end + end, "an FCGI_STDERR end with nothing before it"},
      {out + end, "FCGI_STDOUT not ended"},
      {out + out_end + err + end, "FCGI_STDERR not ended"},
      {out + out_end + out + end, "a stream record after its end"},
      {out + out_end, "a stream with no END_REQUEST after it"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeAnswers(c.answer).problem, c.problem) << c.problem;
}
