// Workers on Linux: copies of the process forked from a supervisor, which
// waits for their ends and the stop signals with sigtimedwait.
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "runtime/compiler.h"
#include "system/linux/linux_layer.h"

namespace {

// The supervisor's signals: the mask it was started with, which a worker
// takes back, and the signals its wait takes. Global: set when it is made
// ready, used by every later start and wait.
struct SupervisorSignals {
  sigset_t before;
  sigset_t waited;
};
KESTAVON_UNTOUCHED_DATA SupervisorSignals supervisor;

}  // namespace

uint32_t LinuxProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<uint32_t>(count) : 1;
}

int32_t LinuxReadySupervisor() {
  // The stop signals and the workers' ends are taken by sigtimedwait, so
  // they stay blocked; a SIGCHLD that a parent left ignored would reap the
  // workers unseen.
  sigemptyset(&supervisor.waited);
  sigaddset(&supervisor.waited, SIGTERM);
  sigaddset(&supervisor.waited, SIGHUP);
  sigaddset(&supervisor.waited, SIGQUIT);
  sigaddset(&supervisor.waited, SIGCHLD);
  if (sigprocmask(SIG_BLOCK, &supervisor.waited, &supervisor.before) != 0) return errno;
  SetAction(SIGCHLD, Disposition(SIG_DFL), 0);
  return 0;
}

int32_t LinuxStartWorker(int32_t* worker) {
  const pid_t supervisor_id = getpid();
  const pid_t child = fork();
  if (child < 0) return errno;
  if (child > 0) {
    *worker = child;
    return 0;
  }
  // A worker is asked to stop when its supervisor ends, however it ends,
  // and takes back the signals the supervisor blocked for its wait.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != supervisor_id) _exit(0);  // the supervisor ended already
  sigprocmask(SIG_SETMASK, &supervisor.before, nullptr);
  *worker = 0;
  return 0;
}

void LinuxWaitForWorkers(int32_t timeout, WorkerEvent* event) {
  *event = WorkerEvent{-1, 0, 0};
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended > 0) {
      event->worker = ended;
      event->status =
          WIFSIGNALED(status) ? kWorkerSignalled + WTERMSIG(status) : WEXITSTATUS(status);
      return;
    }
    struct timespec limit = {timeout / 1000, (timeout % 1000) * 1000000L};
    siginfo_t info;
    const int got = sigtimedwait(&supervisor.waited, &info, timeout < 0 ? nullptr : &limit);
    if (got == SIGCHLD || (got < 0 && errno == EINTR)) continue;
    if (got == SIGTERM || got == SIGHUP) event->stop = 1;
    if (got == SIGQUIT) event->stop = 2;
    return;  // a stop, or the time is over
  }
}

int32_t LinuxStopWorker(int32_t worker, bool at_once) {
  return kill(worker, at_once ? SIGKILL : SIGTERM) == 0 ? 0 : errno;
}
