#include "lines/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lines/exit_status.h"

namespace {

// Closes `stream`; false when a write to it failed, then or before, with
// the cause in `error` (0 when an earlier write's cause is gone).
bool Close(FILE* stream, int& error) {
  const bool failed_before = std::ferror(stream) != 0;
  errno = 0;
  const bool closed = std::fclose(stream) == 0;
  error = errno;
  return closed && !failed_before;
}

}  // namespace

bool HoldStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int held = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (held != fd) return false;  // the lowest free number is taken
  }
  return true;
}

int CloseStandardStreams(int status) {
  int error = 0;
  if (!Close(stdout, error)) {
    std::fprintf(stderr, "kestavon-lines: standard output: %s\n",
                 error != 0 ? std::strerror(error) : "a write failed");
    status = kStatusFailed;
  }
  // Standard error writes each message at once, so a failed write has
  // marked it already; it stays open for what the exit itself may say.
  if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0) status = kStatusFailed;
  return status;
}
