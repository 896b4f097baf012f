// The event queue of a FastCGI service on Linux (epoll), and the stop
// signals it lets through while it waits.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "runtime/compiler.h"
#include "system/linux/linux_layer.h"

namespace {

// The handles the process keeps beside its connections: the standard ones,
// the listener, the event queue and the files a request opens, with room.
constexpr rlim_t kHandlesBesideConnections = 16;

// The service's event queue, the stop a signal asked for and the signal
// mask a wait takes. Global: the service's operations and the stop signal's
// handler share it; behind the data a CGI run touches, which never touches
// it.
struct ServiceEvents {
  int queue;
  volatile sig_atomic_t stop_asked;
  sigset_t waiting_mask;
};
KESTAVON_UNTOUCHED_DATA ServiceEvents service_events;

// The first stop signal asks for a stop; a second ends the process at
// once, with the status a shell gives an end by that signal.
void OnStopSignal(int signal) {
  if (service_events.stop_asked != 0) _exit(128 + signal);
  service_events.stop_asked = 1;
}

// The most handles one wait reports.
constexpr uint32_t kMostEvents = 64;

}  // namespace

int32_t LinuxReadyService(int32_t listener, uint32_t most, uint32_t* connections) {
  const int flags = fcntl(listener, F_GETFL);
  if (flags < 0 || fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  service_events.queue = epoll_create1(0);
  if (service_events.queue < 0) return errno;
  // As many connections as the handle limit leaves room for, raised as far
  // as it may be.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return errno;
  const rlim_t wanted = most + kHandlesBesideConnections;
  if (limit.rlim_cur < wanted && limit.rlim_cur != RLIM_INFINITY) {
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur <= kHandlesBesideConnections) return EMFILE;
  const rlim_t room = limit.rlim_cur - kHandlesBesideConnections;
  // A stop is asked for only while the service waits, so that a request
  // under way runs to its end.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  sigprocmask(SIG_BLOCK, &stops, &service_events.waiting_mask);
  sigdelset(&service_events.waiting_mask, SIGTERM);
  sigdelset(&service_events.waiting_mask, SIGHUP);
  SetAction(SIGTERM, Disposition(OnStopSignal), 0);
  SetAction(SIGHUP, Disposition(OnStopSignal), 0);
  // SIGQUIT ends the process at once, whatever it is doing, though the
  // parent left it ignored.
  SetAction(SIGQUIT, Disposition(SIG_DFL), 0);
  *connections = room < most ? static_cast<uint32_t>(room) : most;
  return 0;
}

int32_t LinuxWatch(int32_t handle, uint32_t token, uint8_t events, bool first) {
  struct epoll_event event = {};
  event.data.u32 = token;
  if (events & kEventReadable) event.events |= EPOLLIN;
  if (events & kEventWritable) event.events |= EPOLLOUT;
  // Of several processes on one listener, one is woken for a connection.
  if (events & kEventShared) event.events |= EPOLLEXCLUSIVE;
  const int op = events == 0 ? EPOLL_CTL_DEL : first ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  return epoll_ctl(service_events.queue, op, handle, &event) == 0 ? 0 : errno;
}

uint32_t LinuxWaitForEvents(ReadyHandle* ready, uint32_t capacity, int32_t timeout, bool* stop) {
  struct epoll_event events[kMostEvents];
  const int most = static_cast<int>(capacity < kMostEvents ? capacity : kMostEvents);
  int n = epoll_pwait(service_events.queue, events, most, timeout, &service_events.waiting_mask);
  if (n < 0) n = 0;  // a signal, or a queue that cannot be waited on
  for (int i = 0; i < n; ++i) {
    ready[i].token = events[i].data.u32;
    ready[i].events = 0;
    // The peer's end and an error are for a receive or a send to find.
    if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ready[i].events |= kEventReadable;
    if (events[i].events & (EPOLLOUT | EPOLLERR)) ready[i].events |= kEventWritable;
  }
  *stop = service_events.stop_asked != 0;
  return static_cast<uint32_t>(n);
}
