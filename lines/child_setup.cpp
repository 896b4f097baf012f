#include "lines/child_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Leaves the handle `to` naming what `fd` (not `to` itself) names, open
// across the run of a program. False when it cannot.
bool HandOn(int fd, int to) {
  return dup2(fd, to) == to;
}

}  // namespace

bool HoldApart(int out, int err) {
  if (setsid() < 0) return false;
  for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) return false;
  // Each above the standard handles first, so that none is overwritten
  // before it is moved.
  out = fcntl(out, F_DUPFD_CLOEXEC, 3);
  err = fcntl(err, F_DUPFD_CLOEXEC, 3);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0 || !HandOn(out, 1) || !HandOn(err, 2) || !HandOn(in, 0))
    return false;
  if (close_range(3, UINT_MAX, 0) != 0) {
    // A kernel before close_range: every handle up to the limit.
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (limit > 0 ? limit : 65536); ++fd) close(static_cast<int>(fd));
  }
  return true;
}

Result<ChildApart> StartApart(const std::function<void()>& body, int cannot_status) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return Failed(std::string("cannot make a pipe: ") + std::strerror(errno));
  FileDescriptor out_read(out[0]), out_write(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0)
    return Failed(std::string("cannot make a pipe: ") + std::strerror(errno));
  FileDescriptor err_read(err[0]), err_write(err[1]);
  // What is buffered is written once, not again by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  ChildApart child;
  child.pid = fork();
  if (child.pid == 0) {
    if (HoldApart(out_write.get(), err_write.get())) body();
    _exit(cannot_status);
  }
  if (child.pid < 0) return Failed(std::string("cannot fork: ") + std::strerror(errno));
  child.out = std::move(out_read);
  child.err = std::move(err_read);
  return child;
}
