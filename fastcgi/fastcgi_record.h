// The records of the FastCGI protocol (version 1) as bytes: the 8-byte
// header, the bodies a responder reads and writes, the name-value pair
// lengths, and a writer that appends records to a fixed buffer. Pure
// functions of bytes: nothing here knows a socket.
#pragma once

#include <stdint.h>

/// The only version of the protocol.
constexpr uint8_t kFcgiVersion = 1;
/// Every record starts with a header of this size.
constexpr uint32_t kFcgiHeaderSize = 8;
/// The most content one record carries.
constexpr uint32_t kFcgiMostContent = 65535;
/// The request id of a management record, which belongs to no request.
constexpr uint16_t kFcgiManagementId = 0;

/// The record types.
enum FcgiType : uint8_t {
  kFcgiBeginRequest = 1,
  kFcgiAbortRequest = 2,
  kFcgiEndRequest = 3,
  kFcgiParams = 4,
  kFcgiStdin = 5,
  kFcgiStdout = 6,
  kFcgiStderr = 7,
  kFcgiData = 8,
  kFcgiGetValues = 9,
  kFcgiGetValuesResult = 10,
  kFcgiUnknownType = 11,
};
/// The highest type this version defines; 0 and anything above are unknown.
constexpr uint8_t kFcgiMostType = kFcgiUnknownType;

/// The role a BEGIN_REQUEST asks for that this program plays.
constexpr uint16_t kFcgiResponder = 1;
/// The BEGIN_REQUEST flag that keeps the connection open after the request.
constexpr uint8_t kFcgiKeepConnection = 1;
/// The size of the bodies of BEGIN_REQUEST, END_REQUEST and UNKNOWN_TYPE.
constexpr uint32_t kFcgiBodySize = 8;

/// The protocol status an END_REQUEST carries.
enum FcgiProtocolStatus : uint8_t {
  kFcgiRequestComplete = 0,
  kFcgiCantMultiplex = 1,
  kFcgiOverloaded = 2,
  kFcgiUnknownRole = 3,
};

/// A record's header, its fields as numbers.
struct FcgiHeader {
  uint8_t version;
  uint8_t type;
  uint16_t request_id;
  uint16_t content_length;
  uint8_t padding_length;
};

/// Needs kFcgiHeaderSize bytes. Returns the header they hold.
FcgiHeader DecodeFcgiHeader(const uint8_t* bytes);

/// Needs room for kFcgiHeaderSize bytes. Leaves `header` there, the reserved
/// byte 0.
void EncodeFcgiHeader(const FcgiHeader& header, uint8_t* bytes);

/// The most padding a record written here takes.
constexpr uint32_t kFcgiMostPadding = 7;

/// The padding that brings `content_length` bytes to a multiple of 8, as a
/// writer should send.
inline uint8_t FcgiPaddingFor(uint32_t content_length) {
  return static_cast<uint8_t>((8 - content_length % 8) % 8);
}

/// The most bytes a name-value pair's length takes.
constexpr uint32_t kFcgiMostLengthBytes = 4;

/// Needs room for kFcgiMostLengthBytes bytes and `length` below 2^31.
/// Leaves the length as a pair encodes it there (one byte below 128, else
/// four with the top bit set) and returns how many bytes it took.
uint32_t EncodeFcgiLength(uint32_t length, uint8_t* bytes);

/// A fixed buffer that records are appended to. The last stream record may
/// stay open, so that more bytes of the same stream join it; any other
/// append, or `CloseFcgiRecord`, closes it with its padding.
struct FcgiOutput {
  uint8_t* bytes;
  uint32_t capacity;
  uint32_t length;       ///< the bytes written so far, an open record's included
  uint32_t open_record;  ///< where the open record's header is, or kFcgiNoOpenRecord
};

constexpr uint32_t kFcgiNoOpenRecord = 0xFFFFFFFFu;

/// Leaves `out` empty over `capacity` bytes at `bytes`.
void StartFcgiOutput(FcgiOutput& out, uint8_t* bytes, uint32_t capacity);

/// Returns how many bytes more can be appended, the open record's padding
/// set aside.
uint32_t FcgiRoom(const FcgiOutput& out);

/// Pads the open record, if there is one, and closes it.
void CloseFcgiRecord(FcgiOutput& out);

/// Needs `length` of at most kFcgiMostContent. Closes the open record and
/// appends one whole record with its padding; returns false, appending
/// nothing, when it does not fit.
bool AppendFcgiRecord(FcgiOutput& out, uint8_t type, uint16_t request_id, const uint8_t* content,
                      uint32_t length);

/// Appends `count` bytes to the stream `type` of the request: to the open
/// record when it is that stream's and has room, else in new records, the
/// last left open. Returns false, appending nothing, when they do not fit.
/// Never writes an empty record: a stream's end is `AppendFcgiRecord` with
/// no content.
bool AppendFcgiStream(FcgiOutput& out, uint8_t type, uint16_t request_id, const uint8_t* bytes,
                      uint32_t count);

/// Appends an END_REQUEST for the request; false, appending nothing, when
/// it does not fit.
bool AppendFcgiEndRequest(FcgiOutput& out, uint16_t request_id, uint32_t app_status,
                          FcgiProtocolStatus status);

/// Appends the management record that says `type` is not understood; false,
/// appending nothing, when it does not fit.
bool AppendFcgiUnknownType(FcgiOutput& out, uint8_t type);

/// Needs no record open and `count` of at most the length. Drops the first
/// `count` bytes, which have been handed over; the rest move to the front.
void DropFcgiOutput(FcgiOutput& out, uint32_t count);
