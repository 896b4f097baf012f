#include "fastcgi/server_addresses.h"

#include <string.h>

#include "runtime/compiler.h"

namespace {

// The list the service was started with. Global: read once as the service
// starts, asked at every connection the loop takes; behind the data a CGI
// run touches, which never touches it.
KESTAVON_UNTOUCHED_DATA ServerAddresses server_addresses;

bool IsDecimal(char c) {
  return c >= '0' && c <= '9';
}

// The value of a hex digit, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four bytes of an IPv4 address in the whole of the text; false when
// it is none.
bool ParseIpv4(const char* text, size_t length, uint8_t* bytes) {
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at == length || text[at] != '.') return false;
      ++at;
    }
    size_t digits = 0;
    uint32_t value = 0;
    while (at + digits < length && digits < 4 && IsDecimal(text[at + digits])) {
      value = value * 10 + static_cast<uint32_t>(text[at + digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255 || (digits > 1 && text[at] == '0')) return false;
    bytes[part] = static_cast<uint8_t>(value);
    at += digits;
  }
  return at == length;
}

// The sixteen bytes of an IPv6 address in the whole of the text; false when
// it is none.
bool ParseIpv6(const char* text, size_t length, uint8_t* bytes) {
  uint8_t parsed[16] = {};
  size_t filled = 0;  // bytes of `parsed` given so far
  int gap = -1;       // where "::" stands among them
  size_t at = 0;
  if (length >= 2 && text[0] == ':' && text[1] == ':') {
    gap = 0;
    at = 2;
  } else if (length >= 1 && text[0] == ':') {
    return false;
  }
  while (at < length) {
    size_t digits = 0;
    uint32_t value = 0;
    while (at + digits < length && digits < 5 && HexValue(text[at + digits]) >= 0) {
      value = value * 16 + static_cast<uint32_t>(HexValue(text[at + digits]));
      ++digits;
    }
    if (at + digits < length && text[at + digits] == '.') {
      // The last 32 bits written as IPv4.
      if (filled > 12 || !ParseIpv4(text + at, length - at, parsed + filled)) return false;
      filled += 4;
      break;
    }
    if (digits == 0 || digits > 4 || filled == 16) return false;
    parsed[filled++] = static_cast<uint8_t>(value >> 8);
    parsed[filled++] = static_cast<uint8_t>(value);
    at += digits;
    if (at == length) break;
    if (text[at] != ':' || ++at == length) return false;  // a colon, and a group after it
    if (text[at] == ':') {
      if (gap >= 0) return false;
      gap = static_cast<int>(filled);
      ++at;
    }
  }
  if (gap < 0 ? filled != 16 : filled == 16) return false;
  if (gap >= 0) {
    // The groups after "::" go to the end, zeros in between.
    const size_t after = filled - static_cast<size_t>(gap);
    memmove(parsed + 16 - after, parsed + gap, after);
    memset(parsed + gap, 0, 16 - after - static_cast<size_t>(gap));
  }
  memcpy(bytes, parsed, 16);
  return true;
}

}  // namespace

bool ParseIpAddress(const char* text, size_t length, PeerAddress* address) {
  uint8_t bytes[16];
  PeerFamily family;
  if (ParseIpv4(text, length, bytes))
    family = PeerFamily::kIpv4;
  else if (ParseIpv6(text, length, bytes))
    family = PeerFamily::kIpv6;
  else
    return false;
  address->family = family;
  memcpy(address->bytes, bytes, family == PeerFamily::kIpv4 ? 4 : 16);
  return true;
}

void ParseServerAddresses(const char* text, ServerAddresses* list) {
  memset(list, 0, sizeof *list);
  if (text == nullptr) return;
  list->listed = true;
  while (*text != '\0') {
    while (*text == ',' || *text == ' ') ++text;
    size_t n = 0;
    while (text[n] != '\0' && text[n] != ',' && text[n] != ' ') ++n;
    if (n > 0 && list->count < kMostServerAddresses &&
        ParseIpAddress(text, n, &list->addresses[list->count]))
      ++list->count;
    text += n;
  }
}

bool PeerListed(const ServerAddresses& list, const PeerAddress& peer) {
  if (!list.listed || peer.family == PeerFamily::kOther) return true;
  PeerFamily family = peer.family;
  const uint8_t* bytes = peer.bytes;
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (family == PeerFamily::kIpv6 && memcmp(bytes, kMapped, sizeof kMapped) == 0) {
    family = PeerFamily::kIpv4;
    bytes += sizeof kMapped;
  }
  for (uint32_t i = 0; i < list.count; ++i) {
    const PeerAddress& a = list.addresses[i];
    if (a.family == family && memcmp(a.bytes, bytes, family == PeerFamily::kIpv4 ? 4 : 16) == 0)
      return true;
  }
  return false;
}

void ReadServerAddresses(const SystemLayer& layer) {
  ParseServerAddresses(layer.EnvironmentValue("FCGI_WEB_SERVER_ADDRS"), &server_addresses);
}

int32_t AcceptListed(const SystemLayer& layer, int32_t listener, int32_t* handle) {
  for (;;) {
    PeerAddress peer;
    int32_t taken = -1;
    if (const int32_t code = layer.Accept(listener, &taken, &peer)) return code;
    if (taken >= 0 && !PeerListed(server_addresses, peer)) {
      layer.Close(taken);
      continue;
    }
    *handle = taken;
    return 0;
  }
}
