#include "lines/cgi_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "lines/child_pipes.h"
#include "lines/child_setup.h"

namespace {

// What a server hands a CGI program for a plain GET of it; nothing of the
// caller's own environment.
const char* const kCgiEnvironment[] = {
    "GATEWAY_INTERFACE=CGI/1.1",
    "SERVER_PROTOCOL=HTTP/1.1",
    "SERVER_SOFTWARE=kestavon-lines-doctor",
    "SERVER_NAME=localhost",
    "SERVER_ADDR=127.0.0.1",
    "SERVER_PORT=80",
    "REMOTE_ADDR=127.0.0.1",
    "REQUEST_METHOD=GET",
    "REQUEST_URI=/cgi-bin/kestavon",
    "SCRIPT_NAME=/cgi-bin/kestavon",
    "QUERY_STRING=",
    "PATH=/usr/local/bin:/usr/bin:/bin",
    nullptr,
};

// Waits until `child` has ended, leaving it to be reaped, or until
// `deadline` (NowMilliseconds); false then.
bool AwaitEnd(pid_t child, long long deadline) {
  for (;;) {
    siginfo_t info{};
    const int got = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
    if (got == 0 && info.si_pid == child) return true;
    if (got < 0 && errno != EINTR) return true;  // nothing left to wait for
    if (NowMilliseconds() >= deadline) return false;
    const timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// The process ids of this process's children, from /proc.
std::set<pid_t> Children() {
  std::set<pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold any byte but a NUL.
    const size_t end = line.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(line.substr(end + 1));
    char state;
    long parent = 0;
    if (fields >> state >> parent && parent == getpid())
      children.insert(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// Kills and reaps every child of this process not in `kept`, until none is
// left: the processes a run left that this process, as their subreaper,
// took over when their parents ended.
void EndOrphans(const std::set<pid_t>& kept) {
  for (int round = 0; round < 64; ++round) {
    bool any = false;
    for (const pid_t orphan : Children()) {
      if (kept.count(orphan) != 0) continue;
      any = true;
      kill(orphan, SIGKILL);
      while (waitpid(orphan, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (!any) return;
  }
}

}  // namespace

Result<ProgramRun> RunProgramFrom(const std::string& program, const std::string& from,
                                  int seconds) {
  ProgramRun run;
  // A process the program starts in a session of its own leaves its group,
  // but not this process, which takes it over when its parent ends.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const std::set<pid_t> kept = Children();
  const long long deadline = NowMilliseconds() + seconds * 1000LL;
  Result<ChildApart> started = StartApart(
      [&] {
        if (chdir(from.c_str()) != 0) return;
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(program.c_str(), argv, const_cast<char* const*>(kCgiEnvironment));
      },
      127);
  if (!started) return Failed(started.cause());
  const pid_t child = started->pid;
  const bool finished =
      ReadPipes(started->out.get(), started->err.get(), run.output, run.error, seconds * 1000LL) &&
      AwaitEnd(child, deadline);
  started->out = FileDescriptor();
  started->err = FileDescriptor();
  // The group goes while its leader is not yet reaped, so that its number
  // names no other: on a hang all of it, else what the program left behind,
  // a process it started that closed its pipes among them.
  kill(-child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EndOrphans(kept);
  if (!finished) return Failed("it did not end within " + std::to_string(seconds) + " s");
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}
