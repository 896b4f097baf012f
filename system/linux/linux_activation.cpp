// The listening socket a FastCGI application is started with on Linux:
// standard input, or the one socket activation passes.
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/number_text.h"
#include "system/linux/linux_layer.h"

namespace {

// The descriptor socket activation passes first.
constexpr int kFirstActivatedHandle = 3;

// A decimal number of the environment's, below 2^31; -1 when the text is
// none.
long EnvironmentNumber(const char* name) {
  const char* text = LinuxEnvironmentValue(name);
  uint64_t n = 0;
  if (text == nullptr || !NumberOf(text, strlen(text), 10, INT32_MAX, LeadingZeros::kAllowed, &n))
    return -1;
  return static_cast<long>(n);
}

// Whether `handle` is a socket that listens.
bool Listening(int handle) {
  int listening = 0;
  socklen_t length = sizeof listening;
  return getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0;
}

}  // namespace

int32_t LinuxServiceListener() {
  // Under CGI, standard input is a pipe, a file or /dev/null, and this one
  // call fails with ENOTSOCK; a connected socket has a peer.
  struct sockaddr_storage peer;
  socklen_t size = sizeof peer;
  if (getpeername(kStdInput, reinterpret_cast<struct sockaddr*>(&peer), &size) != 0 &&
      errno == ENOTCONN)
    return Listening(kStdInput) ? kStdInput : -1;
  // Socket activation names the process it is for, an id no request can
  // know in advance; without LISTEN_PID nothing more is asked.
  if (LinuxEnvironmentValue("LISTEN_PID") == nullptr) return -1;
  if (EnvironmentNumber("LISTEN_PID") != static_cast<long>(getpid())) return -1;
  if (EnvironmentNumber("LISTEN_FDS") < 1) return -1;
  return Listening(kFirstActivatedHandle) ? kFirstActivatedHandle : -1;
}
