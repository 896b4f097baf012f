/*
 * Asks the system who the caller is and what it may open, and runs work in child processes. Both
 * kinds of run share a shape: close-on-exec pipes, a fork, the parent's write ends closed so that
 * reading can end, the pipes drained, then waitpid. RunActingAs uses its pipe only for the reason
 * the child could not change user, while RunProgramFrom collects the program's output and errors
 * against a deadline.
 */
#include "lines/installation.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lines/standard_streams.h"

Acting CurrentUser() {
  Acting user{std::to_string(geteuid()), geteuid(), getegid()};
  // Without a passwd entry the name stays the number, e.g. "1000".
  if (const passwd* entry = getpwuid(user.uid)) user.name = entry->pw_name;
  return user;
}

Access TryOpen(const std::string& path) {
  Access access;
  for (const int flags : {O_RDONLY, O_RDWR}) {
    // O_NONBLOCK keeps the open of a FIFO with no peer from waiting, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. Neither open creates or truncates the file.
    const int fd = open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    (flags == O_RDONLY ? access.read : access.write) = fd < 0 ? errno : 0;
    if (fd >= 0) close(fd);
  }
  return access;
}

namespace {

bool InGroup(gid_t group) {
  // The list from getgroups need not include the effective group, so it is tested apart.
  if (getegid() == group) return true;
  // Size 0 asks for the count alone. The extra element keeps the second call from passing 0 and
  // asking the same again.
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == group) return true;
  return false;
}

std::string GroupName(gid_t group) {
  const struct group* entry = getgrgid(group);
  return entry != nullptr ? entry->gr_name : std::to_string(group);
}

}  // namespace

std::string GrantCommand(const std::string& path, const Acting& user, bool read, bool write) {
  const std::string bits = std::string(read ? "r" : "") + (write ? "w" : "");
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return "chmod a+" + bits + " '" + path + "'";
  // The owner is tested before the group because the kernel applies only the owner bits to a
  // file's owner: g+r would not help them.
  if (status.st_uid == user.uid) return "chmod u+" + bits + " '" + path + "'";
  if (InGroup(status.st_gid)) return "chmod g+" + bits + " '" + path + "'";
  return "chgrp " + GroupName(user.gid) + " '" + path + "' && chmod g+" + bits + " '" + path + "'";
}

namespace {

// Drops the process to `user`'s user and groups; fails with the cause.
Result<void> DropTo(const passwd& user) {
  // The user id goes last: initgroups and setgid need the privilege that setuid gives up.
  if (initgroups(user.pw_name, user.pw_gid) != 0 || setgid(user.pw_gid) != 0 ||
      setuid(user.pw_uid) != 0)
    return Failed(std::strerror(errno));
  if (geteuid() != user.pw_uid) return Failed("the user id did not change");
  return {};
}

// Reads `fd` to its end.
std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[512];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0)
      bytes.append(buffer, static_cast<size_t>(got));
    else if (got == 0 || errno != EINTR)
      return bytes;
  }
}

}  // namespace

Result<int> RunActingAs(const passwd& user, const std::function<int()>& body) {
  const std::string name = user.pw_name;
  // The child tells why it could not act as the user through `cause`.
  int cause[2];
  if (pipe2(cause, O_CLOEXEC) != 0) {
    return Failed(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  // Text left in the buffer would be copied by the fork and could be written twice.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(cause[0]);
    const Result<void> dropped = DropTo(user);
    if (!dropped) {
      // A pipe takes these few bytes whole; without them, an end by a
      // signal still tells that the body never ran.
      const std::string& failure = dropped.cause();
      if (write(cause[1], failure.data(), failure.size()) < 0) kill(getpid(), SIGKILL);
      _exit(127);
    }
    // Closing this end with nothing written tells the parent that the change of user succeeded,
    // before the body starts.
    close(cause[1]);
    _exit(CloseStandardStreams(body()));
  }
  // Kept at once, since the close below may change errno.
  const int fork_error = errno;
  // While the parent held its own write end, ReadAll would never see the end of the pipe.
  close(cause[1]);
  if (child < 0) {
    close(cause[0]);
    return Failed(std::string("cannot fork: ") + std::strerror(fork_error));
  }
  const std::string failure = ReadAll(cause[0]);
  close(cause[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!failure.empty()) return Failed("cannot act as " + name + ": " + failure);
  // An exit status lies in 0 to 255, so -1 cannot be mistaken for one.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Reads what `fds` hand over until both end or `deadline` passes; false then.
bool Collect(int out_fd, int err_fd, std::string& out, std::string& err, const timespec& deadline) {
  // Both streams are watched together; reading one to its end first could leave the program
  // blocked on a full pipe for the other.
  pollfd polled[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {&out, &err};
  int open_count = 2;
  while (open_count > 0) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // With a deadline at 10 s 200 ms and now at 8 s 700 ms this is 2000 - 500 = 1500 ms. It is
    // worked out anew each round, so output that keeps coming does not extend the time.
    const long long left =
        (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000LL;
    if (left <= 0) return false;
    if (poll(polled, 2, static_cast<int>(left)) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(polled[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll passes over negative descriptors, so a stream that has ended is not reported again
        // while the other goes on.
        polled[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

// Leaves the handle `to` naming what `fd` names, open across the run of a
// program; `fd`, unless it is `to`, keeps its own flags. False when it
// cannot.
bool HandOn(int fd, int to) {
  if (fd == to) return fcntl(to, F_SETFD, 0) == 0;  // dup2 would keep FD_CLOEXEC
  return dup2(fd, to) == to;
}

}  // namespace

Result<ProgramRun> RunProgramFrom(const std::string& program, const std::string& from,
                                  int seconds) {
  ProgramRun run;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return Failed(std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    const int error = errno;
    close(out[0]);
    close(out[1]);
    return Failed(std::strerror(error));
  }
  const pid_t child = fork();
  if (child == 0) {
    // The program holds standard input, output and error alone.
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || !HandOn(in, 0) || !HandOn(out[1], 1) || !HandOn(err[1], 2) ||
        chdir(from.c_str()) != 0)
      _exit(127);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* const envp[] = {const_cast<char*>("GATEWAY_INTERFACE=CGI/1.1"),
                          const_cast<char*>("REQUEST_METHOD=GET"), nullptr};
    // execve runs after the chdir, so a relative program path is looked up from that directory.
    // The program gets these two variables and nothing of the caller's environment.
    execve(program.c_str(), argv, envp);
    _exit(127);
  }
  // Collect sees the end of a stream only when no process holds its write end, the parent
  // included.
  close(out[1]);
  close(err[1]);
  if (child < 0) {
    const int error = errno;
    close(out[0]);
    close(err[0]);
    return Failed(std::strerror(error));
  }
  timespec deadline;
  // The monotonic clock does not jump when the system's time is set, and Collect compares against
  // the same clock.
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += seconds;
  const bool finished = Collect(out[0], err[0], run.output, run.error, deadline);
  close(out[0]);
  close(err[0]);
  // Killed before the wait, which would otherwise last as long as the program runs.
  if (!finished) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished) return Failed("it did not end within " + std::to_string(seconds) + " s");
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}
