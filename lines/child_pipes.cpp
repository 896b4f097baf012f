#include "lines/child_pipes.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

long long NowMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000LL;
}

bool ReadPipes(int out_fd, int err_fd, std::string& out, std::string& err, long long milliseconds) {
  pollfd polled[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {&out, &err};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  const long long deadline = NowMilliseconds() + milliseconds;
  while (open_count > 0) {
    int wait = -1;
    if (milliseconds >= 0) {
      const long long left = deadline - NowMilliseconds();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
    if (poll(polled, 2, wait) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(polled[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        polled[i].fd = -1;
        --open_count;
        if (got < 0) return false;
      }
    }
  }
  return true;
}
