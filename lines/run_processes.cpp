#include "lines/run_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lines/child_pipes.h"
#include "lines/file_descriptor.h"

namespace {

// A process as /proc/PID/stat tells it.
struct ProcessEntry {
  pid_t parent = 0;
  char state = '?';
  unsigned long long started = 0;  // clock ticks after boot: with the pid, names one process
};

// Reads /proc/PID/stat; false when the process is gone. (Read with the C
// library alone: the C++ streams would bring their locales into the static
// tool, a fifth of its size.)
bool ReadEntry(pid_t pid, ProcessEntry& entry) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  // The whole line: some fifty numbers after a name of at most 64 bytes.
  char text[4096];
  ssize_t got;
  do {
    got = read(file, text, sizeof text - 1);
  } while (got < 0 && errno == EINTR);
  close(file);
  if (got <= 0) return false;
  text[got] = '\0';
  // "pid (name) state ppid ...": the name may hold any byte but a NUL, and
  // no field after it holds a ')'. The state and the parent (fields 3 and
  // 4), then, past fields 5 to 21, the start time (field 22).
  const char* end = std::strrchr(text, ')');
  long parent = 0;
  if (end == nullptr ||
      std::sscanf(
          end + 1,
          " %c %ld %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
          &entry.state, &parent, &entry.started) != 3)
    return false;
  entry.parent = static_cast<pid_t>(parent);
  return true;
}

// Every process of the machine that /proc shows.
std::map<pid_t, ProcessEntry> ProcessTable() {
  std::map<pid_t, ProcessEntry> table;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = item.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    ProcessEntry entry;
    if (ReadEntry(pid, entry)) table[pid] = entry;
  }
  return table;
}

// The descendants of `root` in `table`, but `kept` and theirs.
std::vector<pid_t> Descendants(const std::map<pid_t, ProcessEntry>& table, pid_t root,
                               const std::set<pid_t>& kept) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, entry] : table) children.emplace(entry.parent, pid);
  std::vector<pid_t> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      if (parent == root && kept.count(child->second) != 0) continue;
      found.push_back(child->second);
      pending.push_back(child->second);
    }
  }
  return found;
}

// Sends SIGKILL to `pid` if it is still the process `entry` tells of: a
// number freed and taken again meanwhile names another process, which is
// left alone.
void KillIfSame(pid_t pid, const ProcessEntry& entry) {
  // A pidfd keeps naming the process it was opened on, so that the check
  // after it holds for the signal too.
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  const FileDescriptor pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  const FileDescriptor pidfd;
#endif
  ProcessEntry now;
  if (!ReadEntry(pid, now) || now.started != entry.started) return;
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  if (pidfd) {
    syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
    return;
  }
#endif
  // A kernel before pidfds: the short race between the check and the kill
  // remains.
  kill(pid, SIGKILL);
}

void Pause() {
  const timespec pause{0, 1000 * 1000};
  nanosleep(&pause, nullptr);
}

// In a namespace of its own, where every process but this one is the run's.
RunEnd EndNamespace(long long deadline) {
  RunEnd end;
  // Those that have ended already are no process left running.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  end.found_running = kill(-1, SIGKILL) == 0;
  for (;;) {
    const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    if (reaped > 0) continue;
    if (reaped < 0 && errno == ECHILD) {
      // Every process of the namespace descends from its first: with no
      // child left, none is.
      return end;
    }
    if (NowMilliseconds() >= deadline) {
      end.all_ended = false;
      return end;
    }
    // One born before the kill took hold is killed now.
    kill(-1, SIGKILL);
    Pause();
  }
}

}  // namespace

std::set<pid_t> ChildrenNow() {
  std::set<pid_t> children;
  for (const auto& [pid, entry] : ProcessTable())
    if (entry.parent == getpid()) children.insert(pid);
  return children;
}

bool AwaitEnd(pid_t child, long long deadline, bool or_stopped, siginfo_t& how) {
  const int which = WEXITED | (or_stopped ? WSTOPPED : 0) | WNOHANG | WNOWAIT;
  for (;;) {
    how = siginfo_t{};
    const int got = waitid(P_PID, static_cast<id_t>(child), &how, which);
    if (got == 0 && how.si_pid == child) return true;
    if (got < 0 && errno != EINTR) return true;  // nothing left to wait for
    if (NowMilliseconds() >= deadline) return false;
    const timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void BecomeSubreaper() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

RunEnd EndRunProcesses(const std::set<pid_t>& kept, bool own_namespace) {
  const long long deadline = NowMilliseconds() + kEndMilliseconds;
  if (own_namespace) return EndNamespace(deadline);
  RunEnd end;
  for (bool first = true;; first = false) {
    const std::map<pid_t, ProcessEntry> table = ProcessTable();
    const std::vector<pid_t> run = Descendants(table, getpid(), kept);
    if (run.empty()) return end;
    for (const pid_t pid : run) {
      const ProcessEntry& entry = table.at(pid);
      if (entry.state == 'Z' || entry.state == 'X') {
        if (entry.parent == getpid()) waitpid(pid, nullptr, WNOHANG);
        continue;
      }
      if (first) end.found_running = true;
      KillIfSame(pid, entry);
    }
    if (NowMilliseconds() >= deadline) {
      end.all_ended = false;
      return end;
    }
    Pause();
  }
}
