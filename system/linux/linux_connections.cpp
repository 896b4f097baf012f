// The connections of a FastCGI service on Linux: taken with their peer's
// address, received from and sent to without blocking.
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "system/linux/linux_layer.h"

namespace {

// The peer's address, as the layer hands it over.
PeerAddress PeerOf(const struct sockaddr_storage& peer) {
  // A peer of another family, such as one over a Unix socket, keeps this zeroed address.
  PeerAddress address = {};
  if (peer.ss_family == AF_INET) {
    address.family = PeerFamily::kIpv4;
    memcpy(address.bytes, &reinterpret_cast<const struct sockaddr_in*>(&peer)->sin_addr, 4);
  } else if (peer.ss_family == AF_INET6) {
    address.family = PeerFamily::kIpv6;
    memcpy(address.bytes, &reinterpret_cast<const struct sockaddr_in6*>(&peer)->sin6_addr, 16);
  }
  return address;
}

}  // namespace

int32_t LinuxAccept(int32_t listener, int32_t* handle, PeerAddress* peer_address) {
  for (;;) {
    struct sockaddr_storage peer;
    socklen_t size = sizeof peer;
    // The flag applies to the accepted socket, not the listener; receiving and sending rely on it
    // to return instead of blocking.
    int fd = accept4(listener, reinterpret_cast<struct sockaddr*>(&peer), &size, SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        *handle = -1;
        return 0;
      }
      // ECONNABORTED concerns one client that left before it was accepted, so the next may still
      // be taken.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return errno;
    }
    // The descriptor is passed by address because it may be replaced, so it is handed over only
    // afterwards.
    if (const int32_t code = AboveStandardHandles(&fd)) return code;
    *handle = fd;
    *peer_address = PeerOf(peer);
    return 0;
  }
}

int32_t LinuxReceive(int32_t handle, void* buffer, uint32_t count, uint32_t* got) {
  for (;;) {
    // With a nonzero count, 0 bytes mean the peer has ended; `kNothingYet` keeps an empty socket
    // distinct from that.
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
    // Without MSG_NOSIGNAL, a peer that has gone would raise SIGPIPE, which by default ends the
    // process; with it the caller gets EPIPE.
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
