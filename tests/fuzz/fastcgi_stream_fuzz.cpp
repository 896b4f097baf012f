// Fuzz target: a stream of FastCGI records, as a server might send it or
// not, read by the program's loop in pieces of the sizes the input gives,
// sometimes within a stop's bound. Nothing crashes, every answer is well
// formed, and the answers are the reference responder's: every well-formed
// request gets its page.
#include <optional>
#include <string>
#include <vector>

#include "fastcgi/fastcgi_connection.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/fastcgi_reference.h"

namespace {

constexpr uint32_t kMostConnections = 1024;

// Pages of many sizes, some with a report, up to what an answer may hold.
FcgiPage PageFor(uint16_t id) {
  FcgiPage page;
  page.output = std::string(1 + id * 97 % 1400, static_cast<char>('a' + id % 26));
  if (id % 3 == 2) {
    page.error = "Runtime error " + std::to_string(id) + ".\r\n";
    page.status = id;
  }
  return page;
}

// A stream built from the input: mostly records of the kinds a responder
// meets, with their ids, flags, contents and padding from the input, and
// some raw bytes.
std::string Stream(InputBytes& in) {
  static const char* const kNames[] = {"FCGI_MAX_CONNS", "FCGI_MAX_REQS", "FCGI_MPXS_CONNS",
                                       "FCGI_OTHER"};
  std::string stream;
  while (in.Left() > 0) {
    const uint32_t op = in.Byte();
    const uint16_t id = static_cast<uint16_t>(in.Byte() % 4);
    const uint8_t padding = static_cast<uint8_t>(op >> 5);
    switch (op % 8) {
      case 0:
        stream += FcgiBegin(id, op & 8 ? 2 : 1, op & 16 ? 1 : 0);
        break;
      case 1:
      case 2:
        stream += FcgiRecord(op % 8 == 1 ? 4 : 5, id, in.Take(in.Byte() % 32), padding);
        break;
      case 3:
      case 4:
        stream += FcgiRecord(op % 8 == 3 ? 4 : 5, id, "", padding);
        break;
      case 5:
        stream += FcgiRecord(2, id, "", padding);
        break;
      case 6: {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (uint32_t bits = in.Byte(), i = 0; i < 4; ++i)
          if (bits & 1u << i) pairs.emplace_back(kNames[i], bits & 16 ? "x" : "");
        std::string content = FcgiPairs(pairs);
        if (op & 8) content += in.Take(in.Byte() % 4);  // maybe a pair cut short
        stream += FcgiRecord(9, 0, content, padding);
        break;
      }
      default: {
        const uint8_t type = static_cast<uint8_t>(in.Byte());
        const uint8_t version = op & 8 ? static_cast<uint8_t>(in.Byte()) : 1;
        stream += FcgiRecord(type, id, in.Take(in.Byte() % 16), padding, version);
        if (op & 16) stream += in.Take(in.Byte() % 8);  // raw bytes
      }
    }
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputBytes in(data, size);
  // The sizes of the pieces the stream arrives in; none stands for all at
  // once. Bit 2 of the first byte bounds the reading, as a stop does, at a
  // share of the stream its top bits give.
  const uint32_t first = in.Byte();
  std::vector<uint32_t> pieces;
  for (uint32_t n = first % 4, i = 0; i < n; ++i) pieces.push_back(1 + in.Byte() % 64);
  const std::string stream = in.Byte() % 8 == 0 ? in.Take(in.Left()) : Stream(in);
  std::optional<uint32_t> bound;
  if (first & 4) bound = static_cast<uint32_t>(stream.size() * (first >> 3) / 31);

  const FcgiExchange expected = ReferenceExchange(stream, kMostConnections, PageFor, bound);
  // A small output: answers wait for room, as on a busy connection.
  const FcgiDriven driven =
      DriveConnection(stream, pieces, kFcgiAnswerRoom + 64, kMostConnections, PageFor, bound);
  FcgiExchange got = DecodeAnswers(driven.output);
  got.closes = driven.closed;
  got.malformed = driven.malformed;
  FUZZ_EXPECT(got.problem.empty(), got.problem + " in " + Escaped(driven.output));
  FUZZ_EXPECT(got.answers == expected.answers && got.closes == expected.closes &&
                  got.malformed == expected.malformed,
              Describe(got) + "\n  for: " + Describe(expected) + "\n  stream: " + Escaped(stream));
  const FcgiDriven whole = DriveConnection(stream, {}, 1 << 16, kMostConnections, PageFor, bound);
  FUZZ_EXPECT(whole.output == driven.output, Escaped(whole.output));
  return 0;
}
