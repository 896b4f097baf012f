#include "lines/acting_user.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "lines/child_pipes.h"
#include "lines/child_setup.h"
#include "lines/run_processes.h"
#include "lines/standard_streams.h"

Acting CurrentUser() {
  Acting user{std::to_string(geteuid()), geteuid(), getegid()};
  if (const passwd* entry = getpwuid(user.uid)) user.name = entry->pw_name;
  return user;
}

std::optional<std::string> UsualServerUser() {
  for (const char* name : {"www-data", "http", "apache", "nobody"})
    if (getpwnam(name) != nullptr) return name;
  return std::nullopt;
}

namespace {

// Drops the process to `user`'s user and groups; fails with the cause.
Result<void> DropTo(const passwd& user) {
  if (initgroups(user.pw_name, user.pw_gid) != 0 || setgid(user.pw_gid) != 0 ||
      setuid(user.pw_uid) != 0)
    return Failed(std::strerror(errno));
  if (geteuid() != user.pw_uid) return Failed("the user id did not change");
  return {};
}

// Writes all of `bytes` to `fd`, as far as it takes them.
void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

// The exit status that tells the parent the child could not become the
// user; standard error then holds why.
constexpr int kCannotAct = 125;

// How long the ending of what the checks left may take.
constexpr long long kEndMilliseconds = 2000;

}  // namespace

Result<int> RunActingAs(const passwd& user, const std::function<int(bool own_namespace)>& body) {
  const std::string name = user.pw_name;
  // Without a namespace, what the checks start comes to this process when
  // its parent ends, the checks themselves among them.
  BecomeSubreaper();
  const std::set<pid_t> kept = ChildrenNow();
  const Result<ChildApart> child = StartApart(
      [&] {
        const Result<void> dropped = DropTo(user);
        if (!dropped) {
          WriteAll(2, dropped.cause());
          _exit(kCannotAct);
        }
        // A forked child is process 1 only as the first of a new namespace.
        _exit(CloseStandardStreams(body(getpid() == 1)));
      },
      kCannotAct, true);
  if (!child) return Failed(child.cause());
  std::string output, error;
  ReadPipes(child->out.get(), child->err.get(), output, error, -1);
  int status = 0;
  while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  // What the checks started goes with them (all of their namespace, by the
  // kernel, when they have one).
  EndRunProcesses(kept, false, NowMilliseconds() + kEndMilliseconds);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotAct && output.empty())
    return Failed("cannot act as " + name + ": " +
                  (error.empty() ? std::string("its session could not be set up") : error));
  // The checks' own words, already made safe for a terminal.
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fwrite(error.data(), 1, error.size(), stderr);
  if (!WIFEXITED(status))
    return Failed("the checks as " + name + " ended by signal " + std::to_string(WTERMSIG(status)));
  return WEXITSTATUS(status);
}
