// FastCGI for the tests: a reference responder that reads a whole stream at
// once and says what a responder must answer, a decoder of what was
// answered, and a driver that feeds a stream to the program's own
// connection in pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

/// What a page run gives for a request.
struct FcgiPage {
  std::string output;  ///< its FCGI_STDOUT
  std::string error;   ///< its FCGI_STDERR
  uint32_t status = 0;
};

using FcgiPageFor = std::function<FcgiPage(uint16_t request_id)>;

/// One answer a responder sends.
struct FcgiAnswer {
  enum Kind { kEndRequest, kValues, kUnknownType } kind = kEndRequest;
  uint16_t request_id = 0;
  uint8_t protocol_status = 0;
  uint32_t app_status = 0;
  std::string output, error;  ///< an END_REQUEST's streams, as sent before it
  std::vector<std::pair<std::string, std::string>> values;  ///< a GET_VALUES_RESULT's pairs
  uint8_t type = 0;                                         ///< the type an UNKNOWN_TYPE names

  bool operator==(const FcgiAnswer&) const = default;
};

/// An END_REQUEST with no streams before it, and an UNKNOWN_TYPE.
FcgiAnswer EndAnswer(uint16_t request_id, uint8_t protocol_status, uint32_t app_status = 0);
FcgiAnswer UnknownTypeAnswer(uint8_t type);

/// Shows an answer in a failure's message.
void PrintTo(const FcgiAnswer& answer, std::ostream* to);

/// What a responder does with a stream.
struct FcgiExchange {
  std::vector<FcgiAnswer> answers;
  bool closes = false;     ///< it closes the connection once the answers are out
  bool malformed = false;  ///< it closes it because the stream broke the protocol
  std::string problem;     ///< what was wrong with the answers' bytes, or ""
};

/// Shows an exchange for a failure's message.
std::string Describe(const FcgiExchange& exchange);

/// The answers a responder serving one request at a time owes `stream`,
/// with `page` giving each request's page when its parameters and body are
/// in, and `most_connections` as FCGI_MAX_CONNS and FCGI_MAX_REQS. With a
/// `bound`, as after a stop, a record is read only when it begins in the
/// first `bound` bytes or belongs to a request begun there; the first that
/// is not closes the connection.
FcgiExchange ReferenceExchange(const std::string& stream, uint32_t most_connections,
                               const FcgiPageFor& page, std::optional<size_t> bound = {});

/// The answers in `bytes` as a responder sent them; a record out of place
/// (a stream not ended before its END_REQUEST, an FCGI_STDERR ended that
/// nothing was sent on, padding to no multiple of 8, a type a responder never
/// sends) is named in `problem`.
FcgiExchange DecodeAnswers(const std::string& bytes);

/// Feeds `stream` to the program's loop, `ServeFcgiInput`, in the pieces
/// `pieces` gives (its sizes used in turn, the last one again; empty: all at
/// once), through an output of `capacity` bytes emptied whenever it is full,
/// with `bound` as the loop's; returns what it wrote and whether it closed
/// (or stopped at the bound).
struct FcgiDriven {
  std::string output;
  bool closed = false;
  bool malformed = false;
};
FcgiDriven DriveConnection(const std::string& stream, const std::vector<uint32_t>& pieces,
                           uint32_t capacity, uint32_t most_connections, const FcgiPageFor& page,
                           std::optional<uint32_t> bound = {});

/// Builders of the records a server sends.
std::string FcgiRecord(uint8_t type, uint16_t request_id, const std::string& content,
                       uint8_t padding = 0, uint8_t version = 1);
std::string FcgiBegin(uint16_t request_id, uint16_t role = 1, uint8_t flags = 1);
std::string FcgiPairs(const std::vector<std::pair<std::string, std::string>>& pairs);
/// A whole request: BEGIN_REQUEST, the parameters, their end, the body in
/// one record (none when empty), its end.
std::string FcgiRequest(uint16_t request_id, uint8_t flags = 1,
                        const std::vector<std::pair<std::string, std::string>>& params = {},
                        const std::string& body = "");
