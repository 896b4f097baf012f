/*
 * Encodes and decodes record headers, encodes pair lengths, and appends records to a caller's
 * buffer tracked by an FcgiOutput. The appending functions check the room before they write, so a
 * false return leaves the output as it was. A stream record may stay open between calls, its
 * header holding the content count so far and a padding of 0. Closing it adds the padding, which
 * FcgiRoom holds back until then, so the close itself needs no check.
 */
#include "fastcgi/fastcgi_record.h"

#include <string.h>

namespace {

// Appends the header of a record with no padding yet; needs the room.
void PutHeader(FcgiOutput& out, uint8_t type, uint16_t request_id, uint32_t length) {
  const FcgiHeader header = {kFcgiVersion, type, request_id, static_cast<uint16_t>(length), 0};
  EncodeFcgiHeader(header, out.bytes + out.length);
  out.length += kFcgiHeaderSize;
}

// Writes the open record's content length, as it stands, into its header.
void CountOpenRecord(FcgiOutput& out) {
  // Only right while no padding follows the content. A record opened at 0 with the output 20 bytes
  // long holds 12 bytes of content, so header bytes 4 and 5 become 0 and 12.
  const uint32_t content = out.length - out.open_record - kFcgiHeaderSize;
  out.bytes[out.open_record + 4] = static_cast<uint8_t>(content >> 8);
  out.bytes[out.open_record + 5] = static_cast<uint8_t>(content);
}

}  // namespace

FcgiHeader DecodeFcgiHeader(const uint8_t* bytes) {
  FcgiHeader header;
  header.version = bytes[0];
  header.type = bytes[1];
  header.request_id = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
  header.content_length = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  header.padding_length = bytes[6];
  return header;
}

void EncodeFcgiHeader(const FcgiHeader& header, uint8_t* bytes) {
  bytes[0] = header.version;
  bytes[1] = header.type;
  bytes[2] = static_cast<uint8_t>(header.request_id >> 8);
  bytes[3] = static_cast<uint8_t>(header.request_id);
  bytes[4] = static_cast<uint8_t>(header.content_length >> 8);
  bytes[5] = static_cast<uint8_t>(header.content_length);
  bytes[6] = header.padding_length;
  bytes[7] = 0;
}

uint32_t EncodeFcgiLength(uint32_t length, uint8_t* bytes) {
  if (length < 128) {
    bytes[0] = static_cast<uint8_t>(length);
    return 1;
  }
  // The top bit tells a reader that four bytes follow the long form, so it cannot carry part of
  // the length: 300 becomes 80 00 01 2C.
  bytes[0] = static_cast<uint8_t>(length >> 24 | 0x80);
  bytes[1] = static_cast<uint8_t>(length >> 16);
  bytes[2] = static_cast<uint8_t>(length >> 8);
  bytes[3] = static_cast<uint8_t>(length);
  return 4;
}

void StartFcgiOutput(FcgiOutput& out, uint8_t* bytes, uint32_t capacity) {
  out.bytes = bytes;
  out.capacity = capacity;
  out.length = 0;
  out.open_record = kFcgiNoOpenRecord;
}

uint32_t FcgiRoom(const FcgiOutput& out) {
  // The reserve is the largest padding, not the current one, because the padding changes as more
  // bytes join.
  const uint32_t reserved = out.open_record == kFcgiNoOpenRecord ? 0 : kFcgiMostPadding;
  // Compared before subtracting, since the values are unsigned: with 5 bytes left and a record
  // open, 5 - 7 would wrap to a huge room.
  return out.capacity - out.length > reserved ? out.capacity - out.length - reserved : 0;
}

void CloseFcgiRecord(FcgiOutput& out) {
  if (out.open_record == kFcgiNoOpenRecord) return;
  // Both the count and the padding derive from out.length, so they come before the padding is
  // added to it. Content of 12 bytes gets 4 of padding.
  CountOpenRecord(out);
  const uint8_t padding = FcgiPaddingFor(out.length - out.open_record - kFcgiHeaderSize);
  out.bytes[out.open_record + 6] = padding;
  memset(out.bytes + out.length, 0, padding);
  out.length += padding;
  out.open_record = kFcgiNoOpenRecord;
}

bool AppendFcgiRecord(FcgiOutput& out, uint8_t type, uint16_t request_id, const uint8_t* content,
                      uint32_t length) {
  if (kFcgiHeaderSize + length + FcgiPaddingFor(length) > FcgiRoom(out)) return false;
  CloseFcgiRecord(out);
  out.open_record = out.length;
  PutHeader(out, type, request_id, length);
  // The content may be null when the length is 0, and memcpy must not be given a null pointer even
  // for no bytes.
  if (length > 0) memcpy(out.bytes + out.length, content, length);
  out.length += length;
  CloseFcgiRecord(out);
  return true;
}

bool AppendFcgiStream(FcgiOutput& out, uint8_t type, uint16_t request_id, const uint8_t* bytes,
                      uint32_t count) {
  // What the open record can still take, and the room the bytes need.
  uint32_t joining = 0;
  if (out.open_record != kFcgiNoOpenRecord) {
    const FcgiHeader open = DecodeFcgiHeader(out.bytes + out.open_record);
    if (open.type == type && open.request_id == request_id)
      joining = kFcgiMostContent - (out.length - out.open_record - kFcgiHeaderSize);
  }
  if (joining > count) joining = count;
  const uint32_t rest = count - joining;
  // Rounds up: 70000 bytes left over need 2 records, and none left over need 0.
  const uint32_t records = (rest + kFcgiMostContent - 1) / kFcgiMostContent;
  // A new record closes the open one, whose padding FcgiRoom set aside.
  const uint32_t needed = joining + rest + records * (kFcgiHeaderSize + kFcgiMostPadding);
  if (needed > FcgiRoom(out)) return false;
  if (joining > 0) {
    memcpy(out.bytes + out.length, bytes, joining);
    out.length += joining;
    bytes += joining;
  }
  for (uint32_t left = rest; left > 0;) {
    const uint32_t n = left < kFcgiMostContent ? left : kFcgiMostContent;
    // The first pass closes whatever record was open, later ones the full record just written.
    // Closing also replaces the 0 that PutHeader left as the content length.
    CloseFcgiRecord(out);
    out.open_record = out.length;
    PutHeader(out, type, request_id, 0);
    memcpy(out.bytes + out.length, bytes, n);
    out.length += n;
    bytes += n;
    left -= n;
  }
  // The last record stays open, so its header is brought up to date here, also when bytes merely
  // joined it.
  if (out.open_record != kFcgiNoOpenRecord) CountOpenRecord(out);
  return true;
}

bool AppendFcgiEndRequest(FcgiOutput& out, uint16_t request_id, uint32_t app_status,
                          FcgiProtocolStatus status) {
  const uint8_t body[kFcgiBodySize] = {static_cast<uint8_t>(app_status >> 24),
                                       static_cast<uint8_t>(app_status >> 16),
                                       static_cast<uint8_t>(app_status >> 8),
                                       static_cast<uint8_t>(app_status),
                                       status,
                                       0,
                                       0,
                                       0};
  return AppendFcgiRecord(out, kFcgiEndRequest, request_id, body, sizeof body);
}

bool AppendFcgiUnknownType(FcgiOutput& out, uint8_t type) {
  const uint8_t body[kFcgiBodySize] = {type, 0, 0, 0, 0, 0, 0, 0};
  return AppendFcgiRecord(out, kFcgiUnknownType, kFcgiManagementId, body, sizeof body);
}

void DropFcgiOutput(FcgiOutput& out, uint32_t count) {
  // The two ranges may overlap, hence memmove. open_record is not shifted along, which is why no
  // record may be open.
  memmove(out.bytes, out.bytes + count, out.length - count);
  out.length -= count;
}
