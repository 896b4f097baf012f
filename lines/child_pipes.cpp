/*
 * Gathers two pipes in one poll loop, so that a child filling one is not held up while the other
 * is waited for. Each turn checks the deadline, waits, reads each ready pipe once, then asks the
 * watch when it is due.
 */
#include "lines/child_pipes.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

long long NowMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000LL;
}

namespace {

// How often a watch is asked while the pipes are quiet.
constexpr int kWatchMilliseconds = 50;

}  // namespace

PipesEnd ReadPipes(int out_fd, int err_fd, std::string& out, std::string& err,
                   const PipeBounds& bounds) {
  // poll passes over a negative handle, which serves both a pipe not given and one that has ended.
  pollfd polled[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {&out, &err};
  const size_t start[2] = {out.size(), err.size()};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  long long next_watch = NowMilliseconds() + kWatchMilliseconds;
  while (open_count > 0) {
    int wait = bounds.watch ? kWatchMilliseconds : -1;
    if (bounds.deadline >= 0) {
      const long long left = bounds.deadline - NowMilliseconds();
      if (left <= 0) return PipesEnd::kTimeUp;
      wait = wait < 0 ? static_cast<int>(std::min(left, 1LL << 30))
                      : static_cast<int>(std::min<long long>(left, wait));
    }
    const int ready = poll(polled, 2, wait);
    // An interrupted wait reads nothing but still lets the watch and the deadline have their turn.
    if (ready < 0 && errno != EINTR) return PipesEnd::kFailed;
    bool ended = false;
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      // One byte more than the limit leaves tells that the pipe held more.
      char buffer[65536];
      // With a limit of 1000 and 990 bytes taken, 11 are asked for; getting all 11 keeps 10 and
      // ends the reading.
      const size_t left = bounds.limit - (into[i]->size() - start[i]);
      const ssize_t got =
          read(polled[i].fd, buffer, left < sizeof buffer ? left + 1 : sizeof buffer);
      if (got > 0) {
        if (static_cast<size_t>(got) > left) {
          into[i]->append(buffer, left);
          return i == 0 ? PipesEnd::kOutputTooLong : PipesEnd::kErrorTooLong;
        }
        into[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        if (got < 0) return PipesEnd::kFailed;
        polled[i].fd = -1;
        --open_count;
        ended = true;
      }
    }
    // The watch is asked even after the last pipe ends, so its false then gives kWatched, not
    // kClosed.
    if (bounds.watch && (ended || NowMilliseconds() >= next_watch)) {
      if (!bounds.watch()) return PipesEnd::kWatched;
      next_watch = NowMilliseconds() + kWatchMilliseconds;
    }
  }
  return PipesEnd::kClosed;
}
