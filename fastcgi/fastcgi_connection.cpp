#include "fastcgi/fastcgi_connection.h"

#include <string.h>

namespace {

// The variables a GET_VALUES may ask for that are answered, in the order of
// their bits in `asked` and of the answer.
constexpr char kValueNames[][kFcgiMostValueName + 1] = {"FCGI_MAX_CONNS", "FCGI_MAX_REQS",
                                                        "FCGI_MPXS_CONNS"};
constexpr uint32_t kValueCount = sizeof kValueNames / sizeof kValueNames[0];

// The parts of a name-value pair, in the order they come.
enum PairStep : uint8_t { kNameLength, kValueLength, kNameBytes, kValueBytes };

// The answer to a GET_VALUES: each known name asked for once, with its value.
constexpr uint32_t kMostValuesAnswer =
    kValueCount * (2 + kFcgiMostValueName + 10);  // two one-byte lengths, 10 digits

void MarkMalformed(FcgiConnection& c) {
  c.malformed = true;
  c.closing = true;
}

// Ends the pair whose bytes are all read: a known name is marked asked.
void EndPair(FcgiConnection& c) {
  for (uint32_t i = 0; i < kValueCount; ++i)
    if (c.name_length == strlen(kValueNames[i]) &&
        memcmp(c.name, kValueNames[i], c.name_length) == 0)
      c.asked = static_cast<uint8_t>(c.asked | 1u << i);
  c.pair_step = kNameLength;
  c.name_length = c.value_length = c.name_got = c.value_got = 0;
}

// After both lengths: the first part that has bytes, or the pair's end.
void AfterLengths(FcgiConnection& c) {
  if (c.name_length > 0)
    c.pair_step = kNameBytes;
  else if (c.value_length > 0)
    c.pair_step = kValueBytes;
  else
    EndPair(c);
}

// Reads one byte of a GET_VALUES record's pairs.
void ReadPairByte(FcgiConnection& c, uint8_t byte) {
  switch (c.pair_step) {
    case kNameLength:
    case kValueLength: {
      uint32_t& length = c.pair_step == kNameLength ? c.name_length : c.value_length;
      if (c.length_got == 0) {
        length = byte & 0x7Fu;
        c.length_got = (byte & 0x80u) != 0 ? 1 : kFcgiMostLengthBytes;
      } else {
        length = length << 8 | byte;
        ++c.length_got;
      }
      if (c.length_got < kFcgiMostLengthBytes) return;
      c.length_got = 0;
      if (c.pair_step == kNameLength)
        c.pair_step = kValueLength;
      else
        AfterLengths(c);
      return;
    }
    case kNameBytes:
      if (c.name_got < kFcgiMostValueName) c.name[c.name_got] = static_cast<char>(byte);
      if (++c.name_got < c.name_length) return;
      if (c.value_length > 0)
        c.pair_step = kValueBytes;
      else
        EndPair(c);
      return;
    default:  // kValueBytes
      if (++c.value_got == c.value_length) EndPair(c);
      return;
  }
}

// Appends the GET_VALUES_RESULT for the names asked.
bool AnswerValues(FcgiConnection& c, FcgiOutput& out) {
  uint8_t answer[kMostValuesAnswer];
  uint32_t length = 0;
  for (uint32_t i = 0; i < kValueCount; ++i) {
    if ((c.asked & 1u << i) == 0) continue;
    char digits[10];
    uint32_t n = 0;
    uint32_t value = i == 2 ? 0 : c.most_connections;  // no multiplexing
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    const uint32_t name_length = static_cast<uint32_t>(strlen(kValueNames[i]));
    answer[length++] = static_cast<uint8_t>(name_length);
    answer[length++] = static_cast<uint8_t>(n);
    memcpy(answer + length, kValueNames[i], name_length);
    length += name_length;
    while (n > 0) answer[length++] = static_cast<uint8_t>(digits[--n]);
  }
  return AppendFcgiRecord(out, kFcgiGetValuesResult, kFcgiManagementId, answer, length);
}

// Ends the request under way with no page, with `status`; a request that
// did not ask to keep the connection closes it.
void RefuseRequest(FcgiConnection& c, FcgiOutput& out, uint16_t id, bool keep,
                   FcgiProtocolStatus status) {
  if (!keep) c.closing = true;
  AppendFcgiEndRequest(out, id, 0, status);
}

// Needs the whole record read. Acts on it: an answer appended, the request
// begun, ended or its page due; returns whether its page is due.
bool EndRecord(FcgiConnection& c, FcgiOutput& out) {
  const FcgiHeader& h = c.record;
  if (h.request_id == kFcgiManagementId) {
    // Only GET_VALUES is understood among management records.
    if (h.type != kFcgiGetValues) {
      AppendFcgiUnknownType(out, h.type);
    } else if (c.pair_step != kNameLength || c.length_got != 0) {
      MarkMalformed(c);
    } else {
      AnswerValues(c, out);
    }
    return false;
  }
  if (h.type == 0 || h.type > kFcgiMostType) {
    AppendFcgiUnknownType(out, h.type);
    return false;
  }
  const bool current = c.request_id != 0 && h.request_id == c.request_id;
  switch (h.type) {
    case kFcgiBeginRequest: {
      const uint16_t role = static_cast<uint16_t>(c.body[0] << 8 | c.body[1]);
      const bool keep = (c.body[2] & kFcgiKeepConnection) != 0;
      if (current) {
        MarkMalformed(c);
      } else if (c.request_id != 0) {
        // One request at a time: the one under way keeps the connection.
        AppendFcgiEndRequest(out, h.request_id, 0, kFcgiCantMultiplex);
      } else if (role != kFcgiResponder) {
        RefuseRequest(c, out, h.request_id, keep, kFcgiUnknownRole);
      } else {
        c.request_id = h.request_id;
        c.keep_connection = keep;
        c.params_ended = c.stdin_ended = c.wrote_stderr = false;
      }
      return false;
    }
    case kFcgiAbortRequest:
      if (!current) return false;
      c.request_id = 0;
      RefuseRequest(c, out, h.request_id, c.keep_connection, kFcgiRequestComplete);
      return false;
    case kFcgiParams:
    case kFcgiStdin:
      // A stream ends at its empty record; what follows its end is dropped.
      if (!current || h.content_length != 0) return false;
      (h.type == kFcgiParams ? c.params_ended : c.stdin_ended) = true;
      return c.params_ended && c.stdin_ended;
    default:  // a record an application is never sent, or a filter's data
      return false;
  }
}

// Reads what the record's content and padding hold of `input`; returns the
// bytes taken.
uint32_t ReadRecordBytes(FcgiConnection& c, const uint8_t* input, uint32_t count) {
  uint32_t n = c.content_left < count ? c.content_left : count;
  const bool values = c.record.request_id == kFcgiManagementId && c.record.type == kFcgiGetValues;
  for (uint32_t i = 0; i < n; ++i) {
    if (values) {
      ReadPairByte(c, input[i]);
    } else if (c.body_got < kFcgiBodySize) {
      c.body[c.body_got++] = input[i];
    }
  }
  c.content_left -= n;
  const uint32_t padding = c.padding_left < count - n ? c.padding_left : count - n;
  c.padding_left -= padding;
  return n + padding;
}

// Needs the header's eight bytes. Starts reading the record they announce;
// a header that breaks the protocol marks the connection malformed.
void StartRecord(FcgiConnection& c) {
  c.record = DecodeFcgiHeader(c.header_bytes);
  c.content_left = c.record.content_length;
  c.padding_left = c.record.padding_length;
  c.body_got = 0;
  c.pair_step = kNameLength;
  c.length_got = 0;
  c.name_length = c.value_length = c.name_got = c.value_got = 0;
  c.asked = 0;
  if (c.record.version != kFcgiVersion) MarkMalformed(c);
  if (c.record.type == kFcgiBeginRequest && c.record.request_id != kFcgiManagementId &&
      c.record.content_length != kFcgiBodySize)
    MarkMalformed(c);
}

// The bytes that may be read next with `bound` left: those within it, and
// past it the rest of a record begun, or the next record's header while a
// request is under way; the reading is cut at each record's end past it, so
// that whether a request is under way is looked at again.
uint32_t Readable(const FcgiConnection& c, uint32_t bound) {
  uint32_t record_left = 0;
  if (c.header_got == 0)
    record_left = c.request_id != 0 ? kFcgiHeaderSize : 0;
  else if (c.header_got < kFcgiHeaderSize)
    record_left = kFcgiHeaderSize - c.header_got;
  else
    record_left = c.content_left + c.padding_left;
  return bound > record_left ? bound : record_left;
}

}  // namespace

void StartFcgiConnection(FcgiConnection& connection, uint32_t most_connections) {
  memset(&connection, 0, sizeof connection);
  connection.most_connections = most_connections;
}

FcgiEvent ConsumeFcgi(FcgiConnection& c, const uint8_t* input, uint32_t count, FcgiOutput& out,
                      uint32_t* consumed) {
  uint32_t at = 0;
  for (;;) {
    if (c.closing) {
      *consumed = count;
      return FcgiEvent::kClose;
    }
    if (c.header_got < kFcgiHeaderSize) {
      // Each record's answer must fit before the record is read.
      if (c.header_got == 0 && FcgiRoom(out) < kFcgiAnswerRoom) {
        *consumed = at;
        return FcgiEvent::kOutputFull;
      }
      if (at == count) {
        *consumed = at;
        return FcgiEvent::kNeedInput;
      }
      while (c.header_got < kFcgiHeaderSize && at < count)
        c.header_bytes[c.header_got++] = input[at++];
      if (c.header_got < kFcgiHeaderSize) continue;
      StartRecord(c);
      if (c.closing) continue;
    }
    at += ReadRecordBytes(c, input + at, count - at);
    if (c.content_left > 0 || c.padding_left > 0) {
      *consumed = at;
      return FcgiEvent::kNeedInput;
    }
    c.header_got = 0;
    if (EndRecord(c, out)) {
      *consumed = at;
      return FcgiEvent::kRequestReady;
    }
  }
}

bool FcgiRequestBegun(const FcgiConnection& c) {
  return c.request_id != 0 || c.header_got != 0;
}

FcgiServed ServeFcgiInput(FcgiConnection& c, const uint8_t* input, uint32_t count, FcgiOutput& out,
                          const FcgiServer& server, uint32_t* bound, uint32_t* consumed) {
  uint32_t at = 0;
  FcgiServed served = FcgiServed::kNeedInput;
  for (;;) {
    uint32_t reading = count - at;
    if (bound != nullptr) {
      const uint32_t allowed = Readable(c, *bound);
      if (allowed == 0) {
        served = FcgiServed::kStopped;
        break;
      }
      if (reading > allowed) reading = allowed;
    }
    uint32_t read = 0;
    const FcgiEvent event = ConsumeFcgi(c, input + at, reading, out, &read);
    at += read;
    if (bound != nullptr) *bound -= read < *bound ? read : *bound;
    if (event == FcgiEvent::kRequestReady) {
      server.run_page(server.context);
    } else if (event == FcgiEvent::kOutputFull) {
      if (!server.hand_over(server.context)) {
        served = FcgiServed::kEnded;
        break;
      }
      if (FcgiRoom(out) < kFcgiAnswerRoom) {
        served = FcgiServed::kNeedRoom;
        break;
      }
    } else if (event == FcgiEvent::kClose) {
      served = FcgiServed::kEnded;
      break;
    } else if (at == count && (bound == nullptr || *bound > 0 || FcgiRequestBegun(c))) {
      break;  // kNeedInput: every byte is read, and more may begin
    }
    // Else a request begun within the bound goes on past it, or the bound
    // is reached and nothing more may begin.
  }
  *consumed = at;
  return served;
}

bool WriteFcgiStream(FcgiConnection& c, FcgiOutput& out, bool error, const void* bytes,
                     uint32_t count) {
  if (error && count > 0) c.wrote_stderr = true;
  return AppendFcgiStream(out, error ? kFcgiStderr : kFcgiStdout, c.request_id,
                          static_cast<const uint8_t*>(bytes), count);
}

bool FinishFcgiRequest(FcgiConnection& c, FcgiOutput& out, uint32_t app_status) {
  const uint16_t id = c.request_id;
  c.request_id = 0;
  if (!c.keep_connection) c.closing = true;
  bool written = AppendFcgiRecord(out, kFcgiStdout, id, nullptr, 0);
  if (c.wrote_stderr) written = written && AppendFcgiRecord(out, kFcgiStderr, id, nullptr, 0);
  written = written && AppendFcgiEndRequest(out, id, app_status, kFcgiRequestComplete);
  if (!written) c.closing = true;
  return written;
}
