#include "lines/child_setup.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "lines/file_descriptor.h"

namespace {

// Leaves the handle `to` naming what `fd` (not `to` itself) names, open
// across the run of a program. False when it cannot.
bool HandOn(int fd, int to) {
  return dup2(fd, to) == to;
}

// Forks a child, with `own_namespace` into a new PID namespace when the
// kernel allows one (said in `namespaced`), then puts this process's later
// children back into its own namespace. Gives what fork gives.
pid_t ForkInto(bool own_namespace, bool& namespaced) {
  namespaced = false;
  if (own_namespace) {
    const FileDescriptor ours(open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC));
    if (ours && unshare(CLONE_NEWPID) == 0) {
      const pid_t pid = fork();
      if (pid != 0 && setns(ours.get(), CLONE_NEWPID) != 0) {
        // No later child may be born into a namespace that ends with this
        // one; the kernel lets a process return to its own, so this is not
        // expected.
        const int error = errno;
        if (pid > 0) {
          kill(pid, SIGKILL);
          waitpid(pid, nullptr, 0);
        }
        errno = error;
        return -1;
      }
      namespaced = pid >= 0;
      return pid;
    }
    // Not root, or a kernel or container that refuses: a child like any.
  }
  return fork();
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

Result<ChildApart> StartApart(const std::function<void()>& body, int cannot_status,
                              bool own_namespace) {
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
  child.pid = ForkInto(own_namespace, child.own_namespace);
  if (child.pid == 0) {
    if (HoldApart(out_write.get(), err_write.get())) body();
    _exit(cannot_status);
  }
  if (child.pid < 0) return Failed(std::string("cannot fork: ") + std::strerror(errno));
  child.out = std::move(out_read);
  child.err = std::move(err_read);
  return child;
}
