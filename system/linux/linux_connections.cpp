// The connections of a FastCGI service on Linux: taken, received from and
// sent to without blocking; over TCP, only from the addresses
// FCGI_WEB_SERVER_ADDRS lists when it is set.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/compiler.h"
#include "system/linux/linux_layer.h"

namespace {

// The addresses FCGI_WEB_SERVER_ADDRS lists. Global: read when the service
// is made ready, asked at every connection; behind the data a CGI run
// touches, which never touches it.
constexpr int kMostServerAddresses = 32;
struct ServerAddress {
  int family;
  unsigned char bytes[16];
};
struct ServerAddresses {
  bool listed;  // FCGI_WEB_SERVER_ADDRS is set: only its addresses connect
  int count;
  ServerAddress addresses[kMostServerAddresses];
};
KESTAVON_UNTOUCHED_DATA ServerAddresses server_addresses;

// Whether a peer of a TCP listener may connect: any when no list was given,
// else one the list names (an IPv4 address also as IPv6 maps it).
bool PeerAllowed(const struct sockaddr_storage& peer) {
  if (!server_addresses.listed) return true;
  int family = peer.ss_family;
  const unsigned char* bytes;
  if (family == AF_INET) {
    bytes = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const struct sockaddr_in*>(&peer)->sin_addr);
  } else if (family == AF_INET6) {
    bytes = reinterpret_cast<const struct sockaddr_in6*>(&peer)->sin6_addr.s6_addr;
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (memcmp(bytes, kMapped, sizeof kMapped) == 0) {
      family = AF_INET;
      bytes += sizeof kMapped;
    }
  } else {
    return true;  // not TCP: the list does not apply
  }
  for (int i = 0; i < server_addresses.count; ++i) {
    const ServerAddress& a = server_addresses.addresses[i];
    if (a.family == family && memcmp(a.bytes, bytes, family == AF_INET ? 4 : 16) == 0) return true;
  }
  return false;
}

}  // namespace

// FCGI_WEB_SERVER_ADDRS is a list of addresses split by commas.
void ReadServerAddresses() {
  const char* list = getenv("FCGI_WEB_SERVER_ADDRS");
  if (list == nullptr) return;
  server_addresses.listed = true;
  while (*list != '\0') {
    while (*list == ',' || *list == ' ') ++list;
    char text[INET6_ADDRSTRLEN];
    size_t n = 0;
    while (list[n] != '\0' && list[n] != ',' && list[n] != ' ') ++n;
    if (n > 0 && n < sizeof text && server_addresses.count < kMostServerAddresses) {
      memcpy(text, list, n);
      text[n] = '\0';
      ServerAddress& a = server_addresses.addresses[server_addresses.count];
      if (inet_pton(AF_INET, text, a.bytes) == 1) {
        a.family = AF_INET;
        ++server_addresses.count;
      } else if (inet_pton(AF_INET6, text, a.bytes) == 1) {
        a.family = AF_INET6;
        ++server_addresses.count;
      }
    }
    list += n;
  }
}

int32_t LinuxAccept(int32_t listener, int32_t* handle) {
  for (;;) {
    struct sockaddr_storage peer;
    socklen_t size = sizeof peer;
    int fd = accept4(listener, reinterpret_cast<struct sockaddr*>(&peer), &size, SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        *handle = -1;
        return 0;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return errno;
    }
    if (!PeerAllowed(peer)) {
      close(fd);
      continue;
    }
    if (const int32_t code = AboveStandardHandles(&fd)) return code;
    *handle = fd;
    return 0;
  }
}

int32_t LinuxReceive(int32_t handle, void* buffer, uint32_t count, uint32_t* got) {
  for (;;) {
    const ssize_t n = recv(handle, buffer, count, 0);
    if (n >= 0) {
      *got = static_cast<uint32_t>(n);
      return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *got = kNothingYet;
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int32_t LinuxSend(int32_t handle, const void* bytes, uint32_t count, uint32_t* sent) {
  for (;;) {
    const ssize_t n = send(handle, bytes, count, MSG_NOSIGNAL);
    if (n >= 0) {
      *sent = static_cast<uint32_t>(n);
      return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *sent = 0;
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}
