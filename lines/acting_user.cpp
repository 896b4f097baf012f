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
#include "lines/write_all.h"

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

// The exit status that tells the parent the child could not become the
// user; standard error then holds why.
constexpr int kCannotAct = 125;

// Whether `child`, not yet reaped, is stopped now; `how` then says by what.
bool IsStopped(pid_t child, siginfo_t& how) {
  how = siginfo_t{};
  return waitid(P_PID, static_cast<id_t>(child), &how, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
         how.si_pid == child && how.si_code == CLD_STOPPED;
}

// Why the checks stopped or ended by a signal, `how` of waitid.
std::string SignalledChecks(const std::string& name, const siginfo_t& how, bool own_namespace) {
  std::string said =
      "the checks as " + name +
      (how.si_code == CLD_STOPPED ? " were stopped by signal " : " ended by signal ") +
      std::to_string(how.si_status);
  // In a namespace of their own, nothing they started can signal them.
  if (!own_namespace) said += ": the program stopped its checks, or another process did";
  return said;
}

}  // namespace

Result<int> RunActingAs(const passwd& user, const std::function<int(bool own_namespace)>& body,
                        int seconds) {
  const std::string name = user.pw_name;
  // Without a namespace, what the checks start comes to this process when
  // its parent ends, the checks themselves among them.
  BecomeSubreaper();
  const std::set<pid_t> kept = ChildrenNow();
  const long long deadline = NowMilliseconds() + seconds * 1000LL;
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
  const pid_t pid = child->pid;
  std::string output, error;
  siginfo_t how{};
  const PipesEnd read =
      ReadPipes(child->out.get(), child->err.get(), output, error,
                {deadline, kChecksOutputLimit, [&] { return !IsStopped(pid, how); }});
  const bool changed = read == PipesEnd::kWatched ||
                       (read == PipesEnd::kClosed && AwaitEnd(pid, deadline, true, how));
  // Whatever the child is now, it ends, and is reaped only then, so that
  // its number names no other process until then; what it started goes
  // with it (all of its namespace, by the kernel, when it has one).
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  const RunEnd end = EndRunProcesses(kept, false);
  if (read == PipesEnd::kOutputTooLong || read == PipesEnd::kErrorTooLong)
    return Failed("the checks as " + name + " wrote more than " +
                  std::to_string(kChecksOutputLimit / 1024 / 1024) + " MiB to standard " +
                  (read == PipesEnd::kOutputTooLong ? "output" : "error") + ", and were ended");
  if (read == PipesEnd::kFailed)
    return Failed("the output of the checks as " + name + " could not be read");
  if (!changed)
    return Failed("the checks as " + name + " did not end within " + std::to_string(seconds) +
                  " s, and were ended");
  if (how.si_code == CLD_EXITED && how.si_status == kCannotAct && output.empty())
    return Failed("cannot act as " + name + ": " +
                  (error.empty() ? std::string("its session could not be set up") : error));
  // The checks' own words, already made safe for a terminal.
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fwrite(error.data(), 1, error.size(), stderr);
  if (how.si_code != CLD_EXITED) return Failed(SignalledChecks(name, how, child->own_namespace));
  if (!end.all_ended)
    return Failed("processes that the checks as " + name + " started could not be ended");
  return how.si_status;
}
