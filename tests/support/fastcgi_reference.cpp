/*
 * Checks the FastCGI connection code against a separate, simple model of the protocol.
 * ReferenceExchange walks a whole request stream and works out the answers expected.
 * DriveConnection feeds such a stream to the real FcgiConnection in pieces of chosen sizes, and
 * DecodeAnswers turns the bytes it sent back into the same FcgiExchange form, so that the two can
 * be compared. FcgiRecord and the builders after it make the streams, and Describe puts an
 * exchange into words.
 */
#include "tests/support/fastcgi_reference.h"

#include <map>
#include <optional>
#include <sstream>

#include "fastcgi/fastcgi_connection.h"

namespace {

// Without the cast a byte of 0x80 or more could be negative where char is signed, and would spoil
// the lengths built from it.
unsigned Byte(const std::string& s, size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// One pair's length at `at`, moving `at` past it; nothing when it runs past
// the end.
std::optional<uint32_t> PairLength(const std::string& s, size_t& at) {
  if (at >= s.size()) return std::nullopt;
  if (Byte(s, at) < 128) return Byte(s, at++);
  if (at + 4 > s.size()) return std::nullopt;
  // The top bit of the first byte marks the four-byte form and is masked off, leaving 31 bits,
  // high byte first: 80 00 01 2C is 300.
  const uint32_t n =
      (Byte(s, at) & 0x7F) << 24 | Byte(s, at + 1) << 16 | Byte(s, at + 2) << 8 | Byte(s, at + 3);
  at += 4;
  return n;
}

// The names of the pairs in `content`; nothing when a pair runs past it.
std::optional<std::vector<std::string>> PairNames(const std::string& content) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < content.size()) {
    const auto name = PairLength(content, at);
    if (!name) return std::nullopt;
    const auto value = PairLength(content, at);
    if (!value) return std::nullopt;
    // Checked before the name is cut out and `at` moves on, so `at` does not pass the end. Empty
    // content skips the loop and gives an empty list, which is not a failure.
    if (content.size() - at < uint64_t{*name} + *value) return std::nullopt;
    names.push_back(content.substr(at, *name));
    at += *name + *value;
  }
  return names;
}

}  // namespace

FcgiAnswer EndAnswer(uint16_t id, uint8_t status, uint32_t app_status) {
  FcgiAnswer a;
  a.kind = FcgiAnswer::kEndRequest;
  a.request_id = id;
  a.protocol_status = status;
  a.app_status = app_status;
  return a;
}

FcgiAnswer UnknownTypeAnswer(uint8_t type) {
  FcgiAnswer a;
  a.kind = FcgiAnswer::kUnknownType;
  a.type = type;
  return a;
}

void PrintTo(const FcgiAnswer& answer, std::ostream* to) {
  FcgiExchange e;
  // Wrapped in an exchange so that Describe does the wording; it gives the sizes of the two
  // streams, so their text is added after it.
  e.answers = {answer};
  *to << Describe(e);
  if (!answer.output.empty() || !answer.error.empty())
    *to << "out \"" << answer.output << "\" err \"" << answer.error << "\"";
}

std::string Describe(const FcgiExchange& e) {
  std::ostringstream s;
  for (const FcgiAnswer& a : e.answers) {
    switch (a.kind) {
      case FcgiAnswer::kEndRequest:
        // The status is widened to int because a uint8_t would be printed as a character.
        s << "end " << a.request_id << " status " << int{a.protocol_status} << " app "
          << a.app_status << " out " << a.output.size() << " err " << a.error.size() << "; ";
        break;
      case FcgiAnswer::kValues:
        s << "values";
        for (const auto& [n, v] : a.values) s << " " << n << "=" << v;
        s << "; ";
        break;
      case FcgiAnswer::kUnknownType:
        s << "unknown " << int{a.type} << "; ";
        break;
    }
  }
  if (e.closes) s << (e.malformed ? "closes, malformed" : "closes");
  if (!e.problem.empty()) s << " problem: " << e.problem;
  return s.str();
}

FcgiExchange ReferenceExchange(const std::string& stream, uint32_t most_connections,
                               const FcgiPageFor& page, std::optional<size_t> bound) {
  FcgiExchange e;
  // Ends the exchange as malformed but keeps the answers already collected, since those were due
  // before the bad record.
  auto bad = [&e] {
    e.closes = e.malformed = true;
    return e;
  };
  // The request under way: its id (0 for none), whether it keeps the
  // connection, and which of its two streams have ended.
  uint16_t active = 0;
  bool keep = false, params_done = false, stdin_done = false;
  for (size_t at = 0;;) {
    // The bound is looked at between requests: a request under way is finished even when it runs
    // past the bound. A bound of 0 closes before the first record.
    if (bound && at >= *bound && active == 0) {
      e.closes = true;
      return e;
    }
    // Also the normal way out, when no bytes are left; `closes` stays false, as the connection
    // would wait for more.
    if (stream.size() - at < 8) break;  // a header cut short
    const unsigned version = Byte(stream, at), type = Byte(stream, at + 1);
    // Two-byte fields come high byte first: 01 2C is 300.
    const uint16_t id = static_cast<uint16_t>(Byte(stream, at + 2) << 8 | Byte(stream, at + 3));
    const size_t length = Byte(stream, at + 4) << 8 | Byte(stream, at + 5);
    const size_t padding = Byte(stream, at + 6);
    if (version != 1) return bad();
    // Judged from the header alone, so a wrong length is malformed even when the body is cut
    // short. It also ensures that the bytes of the body read below exist.
    if (type == 1 && id != 0 && length != 8) return bad();
    if (stream.size() - at - 8 < length + padding) break;  // the stream is cut short
    const std::string content = stream.substr(at + 8, length);
    at += 8 + length + padding;

    // Id 0 belongs to the connection and not to a request, so these records are answered even
    // while a request is under way and leave its state alone.
    if (id == 0) {
      if (type != 9) {
        e.answers.push_back(UnknownTypeAnswer(static_cast<uint8_t>(type)));
        continue;
      }
      const auto names = PairNames(content);
      if (!names) return bad();
      FcgiAnswer a;
      a.kind = FcgiAnswer::kValues;
      const std::string value = std::to_string(most_connections);
      const std::pair<std::string, std::string> known[] = {
          {"FCGI_MAX_CONNS", value}, {"FCGI_MAX_REQS", value}, {"FCGI_MPXS_CONNS", "0"}};
      // Looping over the known names outside gives the answer a fixed order, whatever order was
      // asked. The break lists a name once even when it is asked twice, and unknown names are left
      // out.
      for (const auto& pair : known)
        for (const std::string& name : *names)
          if (name == pair.first) {
            a.values.push_back(pair);
            break;
          }
      e.answers.push_back(a);
      continue;
    }
    // Types from 1 to 11 that no branch below takes are passed over without an answer, as are
    // stream records whose id is not the active one.
    if (type == 0 || type > 11) {
      e.answers.push_back(UnknownTypeAnswer(static_cast<uint8_t>(type)));
      continue;
    }
    if (type == 1) {
      const unsigned role = Byte(content, 0) << 8 | Byte(content, 1);
      const bool keeps = (Byte(content, 2) & 1) != 0;
      // Beginning the active id again is malformed. Beginning another id is just refused with
      // status 1, and the active request goes on.
      if (active == id) return bad();
      if (active != 0) {
        e.answers.push_back(EndAnswer(id, 1));
      } else if (role != 1) {
        e.answers.push_back(EndAnswer(id, 3));
        // A refused role still obeys the keep flag of its own record: without it the connection
        // closes at once.
        if (!keeps) {
          e.closes = true;
          return e;
        }
      } else {
        active = id;
        keep = keeps;
        params_done = stdin_done = false;
      }
    } else if (type == 2 && id == active) {
      // Ends the request at once with empty output; the page function is not called.
      active = 0;
      e.answers.push_back(EndAnswer(id, 0));
      if (!keep) {
        e.closes = true;
        return e;
      }
    } else if ((type == 4 || type == 5) && id == active && length == 0) {
      (type == 4 ? params_done : stdin_done) = true;
      // The two streams may end in either order, and the page is made at the second end. Their
      // contents are not kept, since the page function is given the id alone.
      if (params_done && stdin_done) {
        const FcgiPage p = page(id);
        FcgiAnswer a = EndAnswer(id, 0, p.status);
        a.output = p.output;
        a.error = p.error;
        e.answers.push_back(a);
        active = 0;
        if (!keep) {
          e.closes = true;
          return e;
        }
      }
    }
  }
  return e;
}

FcgiExchange DecodeAnswers(const std::string& bytes) {
  // closes and malformed stay at their defaults, as the bytes sent do not show them;
  // DriveConnection reports both.
  FcgiExchange e;
  // The streams of each request as sent so far, and which have ended.
  std::map<uint16_t, std::string> out, err;
  std::map<uint16_t, bool> out_ended, err_ended;
  size_t at = 0;
  // Stops after the first record with a problem. When one record breaks several rules, the last
  // one noticed is reported.
  while (at < bytes.size() && e.problem.empty()) {
    if (bytes.size() - at < 8) {
      e.problem = "a header cut short";
      break;
    }
    const unsigned version = Byte(bytes, at), type = Byte(bytes, at + 1);
    const uint16_t id = static_cast<uint16_t>(Byte(bytes, at + 2) << 8 | Byte(bytes, at + 3));
    const size_t length = Byte(bytes, at + 4) << 8 | Byte(bytes, at + 5);
    const size_t padding = Byte(bytes, at + 6);
    if (version != 1 || Byte(bytes, at + 7) != 0) e.problem = "a header's version or reserved byte";
    // A length of 5 needs padding 3 and a length of 8 needs 0; 8 more bytes of padding would keep
    // the multiple but are refused.
    if ((length + padding) % 8 != 0 || padding > 7) e.problem = "padding to no multiple of 8";
    if (bytes.size() - at - 8 < length + padding) {
      e.problem = "a record cut short";
      break;
    }
    const std::string content = bytes.substr(at + 8, length);
    at += 8 + length + padding;
    switch (type) {
      case 6:
      case 7: {
        auto& ended = type == 6 ? out_ended : err_ended;
        // The lookup also creates the id's entry as false, so an entry in out_ended means that
        // some output record has come; had_output below relies on this.
        if (ended[id]) e.problem = "a stream record after its end";
        if (length == 0) {
          ended[id] = true;
        } else {
          (type == 6 ? out : err)[id] += content;
        }
        break;
      }
      case 3: {
        if (length != 8) {
          e.problem = "an END_REQUEST body of " + std::to_string(length);
          break;
        }
        FcgiAnswer a = EndAnswer(id, static_cast<uint8_t>(Byte(content, 4)),
                                 Byte(content, 0) << 24 | Byte(content, 1) << 16 |
                                     Byte(content, 2) << 8 | Byte(content, 3));
        // A refused request may end with no output record at all, but once one has come, an empty
        // record must have ended the stream.
        const bool had_output = out.count(id) || out_ended.count(id);
        if (had_output && !out_ended[id]) e.problem = "FCGI_STDOUT not ended";
        if (err.count(id) && !err_ended[id]) e.problem = "FCGI_STDERR not ended";
        // A page with nothing to report sends no FCGI_STDERR at all.
        if (!err.count(id) && err_ended[id])
          e.problem = "an FCGI_STDERR end with nothing before it";
        a.output = out[id];
        a.error = err[id];
        // Clearing the id lets a kept connection use it again. It must follow the two lines above,
        // whose lookups may create empty entries that the check after the loop would take for
        // unfinished streams.
        out.erase(id), err.erase(id), out_ended.erase(id), err_ended.erase(id);
        e.answers.push_back(a);
        break;
      }
      case 10: {
        FcgiAnswer a;
        a.kind = FcgiAnswer::kValues;
        size_t p = 0;
        while (p < content.size()) {
          const auto n = PairLength(content, p);
          // PairLength moves p, so the name's length must be read first; the value's length is not
          // tried when that fails.
          const auto v = n ? PairLength(content, p) : std::nullopt;
          if (!v || content.size() - p < *n + *v) {
            e.problem = "a GET_VALUES_RESULT pair cut short";
            break;
          }
          a.values.emplace_back(content.substr(p, *n), content.substr(p + *n, *v));
          p += *n + *v;
        }
        e.answers.push_back(a);
        break;
      }
      case 11:
        if (length != 8 || id != 0) e.problem = "an UNKNOWN_TYPE of another shape";
        e.answers.push_back(
            UnknownTypeAnswer(static_cast<uint8_t>(length > 0 ? Byte(content, 0) : 0)));
        break;
      default:
        e.problem = "a record of type " + std::to_string(type);
    }
  }
  // Each END_REQUEST erases its id, so content still held here belongs to a request that was not
  // ended.
  if (e.problem.empty() && (!out.empty() || !err.empty()))
    e.problem = "a stream with no END_REQUEST after it";
  return e;
}

FcgiDriven DriveConnection(const std::string& stream, const std::vector<uint32_t>& pieces,
                           uint32_t capacity, uint32_t most_connections, const FcgiPageFor& page,
                           std::optional<uint32_t> bound) {
  // What the program's loop is given: the connection, its output, the page.
  struct Driver {
    FcgiConnection connection;
    std::vector<uint8_t> buffer;
    FcgiOutput out;
    const FcgiPageFor* page;
    std::string handed_over;
  } driver;
  StartFcgiConnection(driver.connection, most_connections);
  // Sized before its address is passed on, because a later resize could move the bytes.
  driver.buffer.resize(capacity);
  StartFcgiOutput(driver.out, driver.buffer.data(), capacity);
  driver.page = &page;
  // These lambdas capture nothing and get the Driver through the context pointer, so `driver` must
  // outlive each ServeFcgiInput call.
  const auto run_page = [](void* context) {
    Driver& d = *static_cast<Driver*>(context);
    const FcgiPage p = (*d.page)(d.connection.request_id);
    WriteFcgiStream(d.connection, d.out, false, p.output.data(),
                    static_cast<uint32_t>(p.output.size()));
    WriteFcgiStream(d.connection, d.out, true, p.error.data(),
                    static_cast<uint32_t>(p.error.size()));
    FinishFcgiRequest(d.connection, d.out, p.status);
  };
  // The peer takes everything at once.
  const auto hand_over = [](void* context) {
    Driver& d = *static_cast<Driver*>(context);
    // The bytes must be copied before DropFcgiOutput gives up their place in the buffer.
    d.handed_over.append(reinterpret_cast<const char*>(d.buffer.data()), d.out.length);
    DropFcgiOutput(d.out, d.out.length);
    return true;
  };
  const FcgiServer server = {&driver, run_page, hand_over};
  FcgiDriven driven;
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  size_t at = 0, piece = 0;
  // Runs once even for an empty stream, so that the connection is served at least one time and can
  // end by itself.
  do {
    uint32_t size = static_cast<uint32_t>(stream.size() - at);
    if (!pieces.empty()) {
      // The last size repeats when the list runs out: pieces {1, 3} offer a stream of 10 bytes as
      // 1, 3, 3 and 3 when all is consumed. An empty list offers all that is left.
      size = std::min<uint32_t>(size, pieces[std::min(piece, pieces.size() - 1)]);
      ++piece;
    }
    uint32_t consumed = 0;
    const FcgiServed served = ServeFcgiInput(driver.connection, bytes + at, size, driver.out,
                                             server, bound ? &*bound : nullptr, &consumed);
    // Bytes that were offered but not consumed are offered again at the start of the next piece.
    at += consumed;
    driven.closed = served == FcgiServed::kEnded || served == FcgiServed::kStopped;
  } while (!driven.closed && at < stream.size());
  driven.malformed = driven.closed && driver.connection.malformed;
  // Collects what is still in the buffer when the loop ends; without it the tail of the output
  // would be lost.
  hand_over(&driver);
  driven.output = driver.handed_over;
  return driven;
}

std::string FcgiRecord(uint8_t type, uint16_t request_id, const std::string& content,
                       uint8_t padding, uint8_t version) {
  std::string r;
  r += static_cast<char>(version);
  r += static_cast<char>(type);
  r += static_cast<char>(request_id >> 8);
  r += static_cast<char>(request_id);
  // The length field has 16 bits, so content must stay under 65536 bytes; at exactly 65536 the
  // field would read 0.
  r += static_cast<char>(content.size() >> 8);
  r += static_cast<char>(content.size());
  r += static_cast<char>(padding);
  r += '\0';
  return r + content + std::string(padding, '\x5A');
}

std::string FcgiBegin(uint16_t request_id, uint16_t role, uint8_t flags) {
  // Eight bytes, the length that ReferenceExchange demands of a type 1 record; the five after the
  // flags stay zero.
  std::string body(8, '\0');
  body[0] = static_cast<char>(role >> 8);
  body[1] = static_cast<char>(role);
  body[2] = static_cast<char>(flags);
  return FcgiRecord(1, request_id, body);
}

std::string FcgiPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string s;
  auto length = [&s](size_t n) {
    // The inverse of PairLength: 127 takes one byte, while 128 becomes 80 00 00 80.
    if (n < 128) {
      s += static_cast<char>(n);
    } else {
      s += static_cast<char>(n >> 24 | 0x80);
      s += static_cast<char>(n >> 16);
      s += static_cast<char>(n >> 8);
      s += static_cast<char>(n);
    }
  };
  for (const auto& [name, value] : pairs) {
    // Both lengths come before the name and the value, the order in which PairNames reads them.
    length(name.size());
    length(value.size());
    s += name + value;
  }
  return s;
}

std::string FcgiRequest(uint16_t request_id, uint8_t flags,
                        const std::vector<std::pair<std::string, std::string>>& params,
                        const std::string& body) {
  std::string s = FcgiBegin(request_id, 1, flags);
  // An empty record ends a stream, so empty params or an empty body must add no record of their
  // own before the closing one. Params and body each go into a single record, which limits each to
  // 65535 bytes.
  if (!params.empty()) s += FcgiRecord(4, request_id, FcgiPairs(params));
  s += FcgiRecord(4, request_id, "");
  if (!body.empty()) s += FcgiRecord(5, request_id, body);
  return s + FcgiRecord(5, request_id, "");
}
