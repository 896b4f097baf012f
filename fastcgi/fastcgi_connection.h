// One connection's side of the FastCGI protocol, as a responder that serves
// one request at a time: the records read from a stream of bytes in pieces
// of any size, and the answers each calls for appended to an FcgiOutput.
// Pure: bytes in, bytes out, the page and the hand-over passed in by the
// caller.
#pragma once

#include <stdint.h>

#include "fastcgi/fastcgi_record.h"

/// The room an answer may take: a page with its report and every record
/// around them, or a management answer. `ConsumeFcgi` reads no record
/// while the output has less room than this.
constexpr uint32_t kFcgiAnswerRoom = 2048;

/// The most room the answer to a request takes when its page writes
/// `output` bytes to standard output, then `error` to standard error: each
/// stream's records, with their headers and padding, their ends and the
/// END_REQUEST.
constexpr uint32_t FcgiAnswerSize(uint32_t output, uint32_t error) {
  const auto stream = [](uint32_t bytes) {
    const uint32_t records = (bytes + kFcgiMostContent - 1) / kFcgiMostContent;
    return bytes + records * (kFcgiHeaderSize + kFcgiMostPadding) + kFcgiHeaderSize;
  };
  return stream(output) + stream(error) + kFcgiHeaderSize + kFcgiBodySize;
}

/// The longest variable name a GET_VALUES asks for that is answered.
constexpr uint32_t kFcgiMostValueName = 15;

/// A connection's state: the record being read and the request under way.
struct FcgiConnection {
  // The record being read.
  uint8_t header_bytes[kFcgiHeaderSize];
  uint32_t header_got;  ///< 0 to 8; below 8 the header is still being read
  FcgiHeader record;
  uint32_t content_left;
  uint32_t padding_left;
  uint8_t body[kFcgiBodySize];  ///< a BEGIN_REQUEST's body, as far as read
  uint32_t body_got;

  // A GET_VALUES record's pairs, read a byte at a time.
  uint8_t pair_step;  ///< which part of a pair the next byte belongs to
  uint8_t length_got;
  uint32_t name_length;
  uint32_t value_length;
  uint32_t name_got;
  uint32_t value_got;
  char name[kFcgiMostValueName];
  uint8_t asked;  ///< one bit for each variable asked for so far

  // The request under way.
  uint16_t request_id;  ///< 0 when there is none
  bool keep_connection;
  bool params_ended;
  bool stdin_ended;
  bool wrote_stderr;

  bool closing;               ///< answered a request that closes the connection, or met bad input
  bool malformed;             ///< the input broke the protocol
  uint32_t most_connections;  ///< what FCGI_MAX_CONNS and FCGI_MAX_REQS answer
};

/// Leaves `connection` as a new connection's, with no record read and no
/// request, answering FCGI_MAX_CONNS and FCGI_MAX_REQS with
/// `most_connections`.
void StartFcgiConnection(FcgiConnection& connection, uint32_t most_connections);

/// What `ConsumeFcgi` stopped for.
enum class FcgiEvent : uint8_t {
  kNeedInput,     ///< every byte was read; more may follow
  kRequestReady,  ///< a request's parameters and body are all read: its page is due
  kOutputFull,    ///< the output lacks kFcgiAnswerRoom: hand some over, then call again
  kClose,         ///< no more is read: hand over the output, then close the connection
};

/// Needs no page due (each kRequestReady followed by `FinishFcgiRequest`).
/// Reads `count` bytes of input, appending the answers they call for
/// (END_REQUEST for a rejected or aborted request, GET_VALUES_RESULT,
/// UNKNOWN_TYPE) to `out`, until the input ends or an event needs the
/// caller; leaves the bytes read in *consumed. Parameters and the body are
/// read and dropped; a record of request id 0 is a management record, and
/// any but GET_VALUES is answered as not understood. Bad input (a version
/// other than 1, a BEGIN_REQUEST body of another size, a second
/// BEGIN_REQUEST for the request under way, a GET_VALUES pair that runs past
/// its record) sets `malformed` and gives kClose; after kClose every byte is
/// read and dropped.
FcgiEvent ConsumeFcgi(FcgiConnection& connection, const uint8_t* input, uint32_t count,
                      FcgiOutput& out, uint32_t* consumed);

/// Whether part of a request or of a record has been read, and not all of
/// it.
bool FcgiRequestBegun(const FcgiConnection& connection);

/// How `ServeFcgiInput` has each request's page run and the output handed
/// over; `context` is passed to both.
struct FcgiServer {
  void* context;
  /// Needs a page due. Runs it, its streams written with `WriteFcgiStream`,
  /// and leaves it ended with `FinishFcgiRequest`.
  void (*run_page)(void* context);
  /// Hands over what the peer takes of the output now, dropping it with
  /// `DropFcgiOutput`; returns false once the peer can take nothing more
  /// (a send failed), after which nothing more is read.
  bool (*hand_over)(void* context);
};

/// Why `ServeFcgiInput` returned.
enum class FcgiServed : uint8_t {
  kNeedInput,  ///< every byte was read; more may follow
  kNeedRoom,   ///< the output still lacks kFcgiAnswerRoom after a hand-over: call again once the
               ///< peer took some
  kStopped,    ///< the bound was reached with no request or record begun
  kEnded,      ///< nothing more is read: the connection is closing, or a hand-over failed
};

/// Needs no page due. Reads `count` bytes of `input` as `ConsumeFcgi` does,
/// running each request's page through `server` as soon as its parameters
/// and body are in, and handing the output over whenever it lacks room for
/// the next answer, until one of FcgiServed's reasons; leaves the bytes read
/// in *consumed. With a `bound` (a stop's), a record is read only when it
/// begins in the first *bound bytes or while a request is under way, so
/// that no request begins past them; *bound is left less the bytes read, at
/// least 0. This is the one loop every connection is served by.
FcgiServed ServeFcgiInput(FcgiConnection& connection, const uint8_t* input, uint32_t count,
                          FcgiOutput& out, const FcgiServer& server, uint32_t* bound,
                          uint32_t* consumed);

/// Needs a page due. Appends `count` bytes to the request's FCGI_STDOUT
/// (`error` false) or FCGI_STDERR (`error` true); returns false, appending
/// nothing, when they do not fit.
bool WriteFcgiStream(FcgiConnection& connection, FcgiOutput& out, bool error, const void* bytes,
                     uint32_t count);

/// Needs a page due and the room its ends take (kFcgiAnswerRoom holds them
/// with the page). Ends the request's streams and appends its END_REQUEST
/// with `app_status`; leaves no request under way, and `closing` set when
/// the request did not ask to keep the connection. Returns false when the
/// records did not fit, leaving the connection closing.
bool FinishFcgiRequest(FcgiConnection& connection, FcgiOutput& out, uint32_t app_status);
