#include "fastcgi/fastcgi_responder.h"

#include <stddef.h>
#include <string.h>

#include "fastcgi/fastcgi_connection.h"
#include "fastcgi/fastcgi_workers.h"
#include "fastcgi/server_addresses.h"
#include "fastcgi/service_confinement.h"
#include "runtime/compiler.h"
#include "runtime/contained_run.h"
#include "runtime/exception_handler.h"
#include "runtime/io_status.h"
#include "runtime/program_end.h"
#include "runtime/standard_files.h"
#include "system/system.h"

namespace {

// The connections open at once at the most, and what each holds: the bytes
// received and not yet read, and the answers not yet handed over, room for
// two whole answers among them.
constexpr uint32_t kMostConnections = 1024;
constexpr uint32_t kInputSize = 4096;
constexpr uint32_t kOutputSize = 2 * kFcgiAnswerRoom;
// A connection that has moved no bytes for this long is closed, whatever it
// is in the middle of: silent, half a request sent, or its peer not reading.
constexpr uint32_t kIdleLimit = 30000;
// However its bytes trickle in, a request must be whole this long after its
// first byte, and answers must be taken this long after they began to wait;
// a connection that misses either is closed.
constexpr uint32_t kRequestLimit = 10000;
constexpr uint32_t kAnswerLimit = 10000;
// A stop ends the process this long after it was asked for at the latest,
// whatever the peers do.
constexpr uint32_t kStopLimit = 3000;
// The ready handles taken from one wait.
constexpr uint32_t kMostReady = 64;
// How long the listener rests after a connection could not be taken, or
// when the table is full and no connection in it may be closed.
constexpr uint32_t kAcceptPause = 1000;
// A new connection that has sent nothing yet is left this long to send its
// request before it may be closed to make room.
constexpr uint32_t kNewConnectionGrace = 1000;
// The token the listener is watched with; a connection's is its slot.
constexpr uint32_t kListenerToken = kMostConnections;
// The files a page may hold open at once; it holds two at the most.
constexpr uint32_t kMostRequestFiles = 8;

struct Connection {
  bool in_use;
  bool peer_ended;     // the peer sent its end: what is read is answered, then it closes
  bool broken;         // a receive or send failed: it closes at once
  bool finished;       // stopping: no request starts on it any more
  bool heard;          // its peer has sent a byte
  bool request_timed;  // a request or record is begun and not whole: request_since counts
  bool answer_timed;   // answers wait to be taken: answer_since counts
  uint8_t watched;     // the HandleEvent bits asked for
  int32_t handle;
  uint32_t last_active;    // the millisecond count when it last moved bytes
  uint32_t request_since;  // when the request under way was begun
  uint32_t answer_since;   // when the answers now waiting began to wait
  uint32_t answered;       // the requests answered on it
  uint32_t timed_request;  // `answered` when request_since was taken
  uint32_t before_stop;    // stopping: the bytes of the input received before the stop
  uint32_t searched;       // the search for room that last read it
  uint32_t input_start, input_end;
  FcgiConnection protocol;
  FcgiOutput out;
  uint8_t input[kInputSize];
  uint8_t output[kOutputSize];
};

// The table of connections: global to keep its 8 MiB out of the stack, and
// among the data a CGI run never touches, so that its pages stay apart.
KESTAVON_UNTOUCHED_DATA Connection connections[kMostConnections];

// The service under way. Global, since the layer's operations, which the
// page calls, take no argument of ours.
struct Service {
  const SystemLayer* platform;  // the layer under the responder's
  SystemLayer layer;            // the responder's, which the page runs over
  void (*page)();
  int32_t listener;
  bool listening;  // the listener is watched
  bool stopping;   // a stop was asked for
  uint32_t limit;  // the connections that may be open at once
  uint32_t open;
  uint32_t high;              // no slot from this one on is in use
  bool check_due;             // a connection is open, so deadlines are looked at
  uint32_t check_at;          // when, at the soonest, one may be past its deadline
  uint32_t stop_at;           // when the stop was asked for
  uint32_t room_search;       // the last search for room's number
  uint32_t accept_paused_at;  // when taking a connection last failed, or room was not found
  bool accept_paused;
  bool room_wanted;                  // the pause is for room: a connection that closes ends it
  uint32_t now;                      // the millisecond count as last read
  bool clock_read;                   // the page read the clock since the loop last looked
  Connection* serving;               // the connection whose request runs, or null
  volatile bool faulted;             // a processor fault stops the request that runs
  int32_t files[kMostRequestFiles];  // the files the running request holds open
  uint32_t file_count;
  uint32_t executable_length;
  char executable[kPathCapacity];
};

KESTAVON_UNTOUCHED_DATA Service service;  // a CGI run never touches it

// The layer's operations.

// Notes a file the running request opened, so that its end closes it.
int32_t HeldFile(int32_t code, const int32_t* handle) {
  if (code == 0) service.files[service.file_count++] = *handle;
  return code;
}

int32_t ResponderOpen(const char* path, uint32_t length, int32_t* handle) {
  if (service.file_count == kMostRequestFiles) return service.platform->no_room_code;
  return HeldFile(service.platform->Open(path, length, handle), handle);
}

int32_t ResponderOpenAndRead(const char* path, uint32_t length, int32_t* handle, void* buffer,
                             uint32_t count, uint32_t* got, int32_t* read_code) {
  if (service.file_count == kMostRequestFiles) return service.platform->no_room_code;
  return HeldFile(
      service.platform->OpenAndRead(path, length, handle, buffer, count, got, read_code), handle);
}

int32_t ResponderClose(int32_t handle) {
  for (uint32_t i = 0; i < service.file_count; ++i)
    if (service.files[i] == handle) {
      service.files[i] = service.files[--service.file_count];
      break;
    }
  return service.platform->Close(handle);
}

// Standard input stands for the listener, which no request's bytes reach:
// it cannot be positioned, as a pipe cannot.
int32_t ResponderRead(int32_t handle, void* buffer, uint32_t count, uint32_t* got) {
  return service.platform->Read(handle == kStdInput ? service.listener : handle, buffer, count,
                                got);
}

int32_t ResponderSeek(int32_t handle, int64_t distance, SeekFrom from, int64_t* position) {
  return service.platform->Seek(handle == kStdInput ? service.listener : handle, distance, from,
                                position);
}

int32_t ResponderWrite(int32_t handle, const void* bytes, uint32_t count) {
  Connection* c = service.serving;
  if (c == nullptr || (handle != kStdOutput && handle != kStdError))
    return service.platform->Write(handle, bytes, count);
  if (!WriteFcgiStream(c->protocol, c->out, handle == kStdError, bytes, count))
    return service.platform->no_room_code;
  return 0;
}

// The executable's path, as it was when the service started.
uint32_t ResponderExecutablePath(char* buffer, uint32_t capacity) {
  if (service.executable_length == 0 || service.executable_length >= capacity) return 0;
  memcpy(buffer, service.executable, service.executable_length + 1);
  return service.executable_length;
}

uint32_t ResponderClock() {
  service.now = service.platform->MillisecondCount();
  service.clock_read = true;
  return service.now;
}

void Flush(Connection& c);

[[noreturn]] void ResponderExit(int32_t status) {
  Connection* c = service.serving;
  if (c != nullptr && service.faulted) {
    // The fault's request is answered with what the connection takes now;
    // the process cannot go on.
    FinishFcgiRequest(c->protocol, c->out, static_cast<uint32_t>(status));
    Flush(*c);
    service.platform->Exit(status);
  }
  if (c != nullptr) EndContainedRun(status);
  service.platform->Exit(status);
  for (;;) {
  }
}

void OnFault(uint32_t code, uint32_t flags, uintptr_t address) {
  service.faulted = true;
  ExceptionToRunError(code, flags, address);
  service.faulted = false;  // passed on: the system acts as without a handler
}

// Connections.

uint32_t SlotOf(const Connection& c) {
  return static_cast<uint32_t>(&c - connections);
}

void Watch(Connection& c, uint8_t events) {
  if (events == c.watched) return;
  if (service.platform->Watch(c.handle, SlotOf(c), events, c.watched == 0) != 0) c.broken = true;
  c.watched = events;
}

void WatchListener(bool watch) {
  if (watch == service.listening) return;
  const uint8_t events = watch ? kEventReadable | kEventShared : 0;
  if (service.platform->Watch(service.listener, kListenerToken, events, watch) == 0)
    service.listening = watch;
}

void CloseConnection(Connection& c) {
  service.platform->Close(c.handle);
  c.in_use = false;
  --service.open;
  while (service.high > 0 && !connections[service.high - 1].in_use) --service.high;
  if (service.room_wanted) service.accept_paused = service.room_wanted = false;
  if (!service.stopping && !service.accept_paused) WatchListener(true);
}

// Whether a connection waits for a request with nothing of one read and
// nothing to hand over.
bool Idle(const Connection& c) {
  return !FcgiRequestBegun(c.protocol) && c.input_start == c.input_end && c.out.length == 0;
}

void Flush(Connection& c) {
  while (c.out.length > 0 && !c.broken) {
    uint32_t sent = 0;
    if (service.platform->Send(c.handle, c.out.bytes, c.out.length, &sent) != 0) {
      c.broken = true;
    } else if (sent == 0) {
      return;
    } else {
      DropFcgiOutput(c.out, sent);
    }
  }
}

// Runs the page for the request whose parameters and body are in, and ends
// the request with its status. The request's files are closed even when it
// stopped before closing them, so that the next request finds none open.
void RunRequest(Connection& c) {
  service.serving = &c;
  service.file_count = 0;
  auto run = [] {
    StartStandardFiles();
    service.page();
  };
  const ContainedEnd end = RunContained(&service.layer, run);
  while (service.file_count > 0) service.platform->Close(service.files[--service.file_count]);
  service.serving = nullptr;
  FinishFcgiRequest(c.protocol, c.out, static_cast<uint32_t>(end.status));
  ++c.answered;
}

// The loop's calls for a connection: its request's page, and the hand-over
// of its answers, which fails once a send has.
void RunRequestOf(void* c) {
  RunRequest(*static_cast<Connection*>(c));
}

bool HandOverOf(void* c) {
  Connection& connection = *static_cast<Connection*>(c);
  Flush(connection);
  return !connection.broken;
}

// Reads what has been received, answering each request as it comes in,
// while the output has room. Once a stop was asked for, a request starts
// only in the bytes received before it; then the connection is finished.
void Advance(Connection& c) {
  if (!c.broken) {
    const FcgiServer server = {&c, RunRequestOf, HandOverOf};
    uint32_t consumed = 0;
    const FcgiServed served =
        ServeFcgiInput(c.protocol, c.input + c.input_start, c.input_end - c.input_start, c.out,
                       server, service.stopping ? &c.before_stop : nullptr, &consumed);
    c.input_start += consumed;
    if (served == FcgiServed::kStopped) c.finished = true;
  }
  if (c.input_start == c.input_end) c.input_start = c.input_end = 0;
  Flush(c);
}

// Takes what the connection's peer has sent, as far as the input has room;
// returns how many bytes came.
uint32_t Receive(Connection& c) {
  if (c.input_start > 0) {
    memmove(c.input, c.input + c.input_start, c.input_end - c.input_start);
    c.input_end -= c.input_start;
    c.input_start = 0;
  }
  if (c.input_end == kInputSize) return 0;
  uint32_t got = 0;
  if (service.platform->Receive(c.handle, c.input + c.input_end, kInputSize - c.input_end, &got) !=
      0) {
    c.broken = true;
  } else if (got == 0) {
    c.peer_ended = true;
  } else if (got != kNothingYet) {
    c.input_end += got;
    c.heard = true;
    return got;
  }
  return 0;
}

// Closes the connection once it is done, or watches it for what it waits for.
// Once a stop was asked for, only a request under way is read further.
void Settle(Connection& c) {
  const bool done = c.protocol.closing || c.peer_ended || c.finished;
  if (c.broken || (done && c.out.length == 0)) {
    CloseConnection(c);
    return;
  }
  uint8_t events = c.out.length > 0 ? kEventWritable : 0;
  if (!done && c.input_end < kInputSize && FcgiRoom(c.out) >= kFcgiAnswerRoom &&
      (!service.stopping || FcgiRequestBegun(c.protocol)))
    events |= kEventReadable;
  Watch(c, events);
  if (c.broken) CloseConnection(c);
}

// Deadlines.

// The milliseconds left of `limit` counted from `since`; 0 once it is over.
uint32_t Left(uint32_t since, uint32_t limit) {
  const uint32_t spent = service.now - since;
  return spent >= limit ? 0 : limit - spent;
}

// Makes the deadlines be looked at by `at` at the latest.
void CheckBy(uint32_t at) {
  if (!service.check_due || static_cast<int32_t>(at - service.check_at) < 0) {
    service.check_due = true;
    service.check_at = at;
  }
}

// Starts the clock of what the connection now waits for: its request's
// from the request's first byte, its answers' from when they began to wait.
void StartDeadlines(Connection& c) {
  if (!FcgiRequestBegun(c.protocol)) {
    c.request_timed = false;
  } else if (!c.request_timed || c.timed_request != c.answered) {
    c.request_timed = true;
    c.timed_request = c.answered;
    c.request_since = service.now;
    CheckBy(service.now + kRequestLimit);
  }
  if (c.out.length == 0) {
    c.answer_timed = false;
  } else if (!c.answer_timed) {
    c.answer_timed = true;
    c.answer_since = service.now;
    CheckBy(service.now + kAnswerLimit);
  }
}

// The milliseconds before the connection's first deadline; 0 once it passed.
uint32_t TimeLeft(const Connection& c) {
  uint32_t left = Left(c.last_active, kIdleLimit);
  if (c.request_timed && Left(c.request_since, kRequestLimit) < left)
    left = Left(c.request_since, kRequestLimit);
  if (c.answer_timed && Left(c.answer_since, kAnswerLimit) < left)
    left = Left(c.answer_since, kAnswerLimit);
  return left;
}

// Closes the connections past a deadline, and every one once a stop has
// lasted its limit, looking only when one may be; returns the milliseconds
// until the next may be, or -1 when none is open.
int32_t CloseOverdue() {
  if (service.open == 0) service.check_due = false;  // the last one closed
  if (!service.check_due) return -1;
  const int32_t wait = static_cast<int32_t>(service.check_at - service.now);
  if (wait > 0) return wait;
  const bool stop_over = service.stopping && Left(service.stop_at, kStopLimit) == 0;
  uint32_t next = UINT32_MAX;
  for (uint32_t i = 0; i < service.high; ++i) {
    Connection& c = connections[i];
    if (!c.in_use) continue;
    const uint32_t left = stop_over ? 0 : TimeLeft(c);
    if (left == 0) {
      CloseConnection(c);
      continue;
    }
    if (left < next) next = left;
  }
  if (service.stopping && !stop_over && Left(service.stop_at, kStopLimit) < next)
    next = Left(service.stop_at, kStopLimit);
  service.check_due = next != UINT32_MAX;
  service.check_at = service.now + next;
  return service.check_due ? static_cast<int32_t>(next) : -1;
}

// Room in the table.

// The connection a wait reported with `token`, or null.
Connection* Reported(uint32_t token) {
  return token < service.high && connections[token].in_use ? &connections[token] : nullptr;
}

// The connection to read first in the search for room, of those the search
// `search` has not read: the idlest kept one with nothing to do, else the
// one whose request, not yet whole, was begun longest ago (a new one that
// has sent nothing counts from when it came, once its grace is over), else
// a new one still in its grace, which may be closed only for a request it
// then brings unfinished (*in_grace set); null when none is left. One with
// answers to hand over, or with a whole request, is never among them.
Connection* Evictable(uint32_t search, bool* in_grace) {
  Connection* idlest = nullptr;
  Connection* oldest = nullptr;
  Connection* newest = nullptr;
  uint32_t oldest_age = 0;
  for (uint32_t i = 0; i < service.high; ++i) {
    Connection& c = connections[i];
    if (!c.in_use || c.searched == search) continue;
    if (Idle(c) && c.heard) {
      if (idlest == nullptr || service.now - c.last_active > service.now - idlest->last_active)
        idlest = &c;
    } else if (c.out.length == 0 && c.input_start == c.input_end) {
      uint32_t age = c.request_timed ? service.now - c.request_since : 0;
      if (!c.heard) {
        age = service.now - c.last_active;
        if (age < kNewConnectionGrace) {
          newest = &c;
          continue;
        }
      }
      if (oldest == nullptr || age > oldest_age) {
        oldest = &c;
        oldest_age = age;
      }
    }
  }
  *in_grace = idlest == nullptr && oldest == nullptr;
  return idlest != nullptr ? idlest : oldest != nullptr ? oldest : newest;
}

// Needs a full table. Finds a connection to close for a new one: what waits
// in each candidate's socket is read first, and one that brings a whole
// request is answered instead (which may close it, making room). Leaves the
// one to close in *victim, or null; returns false when none may be closed
// and the table is still full.
bool FindRoom(Connection** victim) {
  *victim = nullptr;
  const uint32_t search = ++service.room_search;
  while (service.open >= service.limit) {
    bool in_grace = false;
    Connection* c = Evictable(search, &in_grace);
    if (c == nullptr) return false;
    c->searched = search;
    const bool idle = Idle(*c) && !in_grace;
    const uint32_t answered = c->answered;
    const uint32_t got = Receive(*c);
    if (got == 0 && in_grace) continue;  // still silent, within its grace
    if (got == 0 && !c->peer_ended && !c->broken) {
      *victim = c;  // nothing waited: it has no work
      return true;
    }
    if (got > 0) c->last_active = service.now;
    Advance(*c);
    if (!idle && c->answered == answered && c->out.length == 0 && !c->peer_ended && !c->broken &&
        c->input_start == c->input_end) {
      *victim = c;  // its request is still not whole
      return true;
    }
    Settle(*c);
    if (!c->in_use) continue;
    StartDeadlines(*c);
    // Answered, it may be read again: when nothing more waits, it may go.
    if (c->answered != answered) c->searched = 0;
  }
  return true;
}

// Takes the connections that wait. A full table makes room by closing a
// connection without work; one full of work leaves them waiting, the
// listener unwatched until a connection closes.
void AcceptConnections() {
  // A new connection's time is the time now, not that of the last turn.
  ResponderClock();
  for (;;) {
    Connection* victim = nullptr;
    if (service.open >= service.limit) {
      if (!FindRoom(&victim)) {
        // Looked for again when a connection closes, or after a rest.
        service.accept_paused = service.room_wanted = true;
        service.accept_paused_at = service.now;
        WatchListener(false);
        return;
      }
    }
    int32_t handle = -1;
    if (AcceptListed(*service.platform, service.listener, &handle) != 0) {
      // Out of handles, say: the listener rests rather than being reported
      // again at once.
      service.accept_paused = true;
      service.accept_paused_at = service.now;
      WatchListener(false);
      return;
    }
    if (handle < 0) {
      if (victim != nullptr) StartDeadlines(*victim);  // it was read, and stays
      return;
    }
    if (victim != nullptr) CloseConnection(*victim);
    Connection* c = connections;
    while (c->in_use) ++c;
    if (SlotOf(*c) >= service.high) service.high = SlotOf(*c) + 1;
    memset(c, 0, offsetof(Connection, input));
    c->in_use = true;
    c->handle = handle;
    c->last_active = service.now;
    StartFcgiConnection(c->protocol, service.limit);
    StartFcgiOutput(c->out, c->output, kOutputSize);
    ++service.open;
    CheckBy(service.now + kIdleLimit);
    Watch(*c, kEventReadable);
    if (c->broken) CloseConnection(*c);
  }
}

int32_t Sooner(int32_t a, int32_t b) {
  return a < 0 ? b : b < 0 ? a : a < b ? a : b;
}

// Stops taking connections, reads each open one once and answers what it
// had received; what is under way goes on, within the stop's limit.
void Stop() {
  service.stopping = true;
  service.stop_at = service.now;
  CheckBy(service.now + kStopLimit);
  WatchListener(false);
  for (uint32_t i = 0; i < service.high; ++i) {
    Connection& c = connections[i];
    if (!c.in_use) continue;
    if (!c.peer_ended && !c.broken) Receive(c);
    c.before_stop = c.input_end - c.input_start;
    Advance(c);
    Settle(c);
    if (c.in_use) StartDeadlines(c);
  }
}

// Watches the listener again once its rest is over; returns the
// milliseconds left of it, or -1.
int32_t EndAcceptPause() {
  if (!service.accept_paused) return -1;
  const uint32_t rested = service.now - service.accept_paused_at;
  if (rested < kAcceptPause) return static_cast<int32_t>(kAcceptPause - rested);
  service.accept_paused = service.room_wanted = false;
  if (!service.stopping) WatchListener(true);
  return -1;
}

[[noreturn]] void Serve() {
  ReadyHandle ready[kMostReady];
  int32_t timeout = -1;
  for (;;) {
    if (service.stopping && service.open == 0) EndProgram(0);
    bool stop = false;
    const uint32_t count = service.platform->WaitForEvents(ready, kMostReady, timeout, &stop);
    service.clock_read = false;
    bool connection_moved = false;
    for (uint32_t i = 0; i < count; ++i) {
      if (ready[i].token == kListenerToken) {
        if (!service.stopping) AcceptConnections();
        continue;
      }
      Connection* c = Reported(ready[i].token);
      if (c == nullptr) continue;
      connection_moved = true;
      if (ready[i].events & kEventWritable) Flush(*c);
      if (ready[i].events & kEventReadable) Receive(*c);
      Advance(*c);
      Settle(*c);
    }
    // The clock is read once a turn: by the page when one ran, else here.
    if (!service.clock_read) service.now = service.platform->MillisecondCount();
    for (uint32_t i = 0; i < count; ++i) {
      Connection* c = Reported(ready[i].token);
      if (c == nullptr) continue;
      c->last_active = service.now;
      StartDeadlines(*c);
    }
    // A connection's bytes may have made room, or one that may be closed.
    if (service.room_wanted && connection_moved) {
      service.accept_paused = service.room_wanted = false;
      if (!service.stopping) WatchListener(true);
    }
    if (stop && !service.stopping) Stop();
    timeout = Sooner(CloseOverdue(), EndAcceptPause());
  }
}

// The listener the command line asks for: made here, at its address.
int32_t OwnListener(const ServiceOptions& options) {
  const ListenRequest request = {options.listen, options.socket_mode, options.socket_owner};
  int32_t listener = -1;
  const int32_t code = System->Listen(&request, &listener);
  if (code == kBadAddress) UsageStop("bad address", options.listen);
  if (code == kBadOwner) UsageStop("no such user or group", options.socket_owner);
  // One that cannot be made stops as a service that cannot start does.
  SetIoError(code);
  CheckIo();
  return listener;
}

// The workers --workers asks for.
uint32_t WorkerCount(uint32_t asked) {
  if (asked != kEveryProcessor) return asked;
  const uint32_t processors = System->ProcessorCount();
  return processors < kMostWorkers ? processors : kMostWorkers;
}

// The process is ready to serve: its listener, its event queue and its
// layer are in place, and from here on it only serves. What is to hold for
// the rest of its life, its confinement, begins here.
void BeginServing() {
  ConfineService(service.platform);
  System = &service.layer;
  WatchListener(true);
}

}  // namespace

void ServeFastCgi(void (*page)(), const ServiceOptions& options) {
  const int32_t listener =
      options.listen != nullptr ? OwnListener(options) : System->ServiceListener();
  if (listener < 0) return;
  // Each worker readies a service of its own; the supervisor never returns.
  if (options.workers != 0) StartWorkers(WorkerCount(options.workers));
  // As a process starts, and as a service left it: every connection closed.
  memset(&service, 0, sizeof service);
  service.platform = System;
  service.page = page;
  service.listener = listener;
  // A service that cannot start stops as a failed file operation does,
  // with the system's code and a report.
  SetIoError(System->ReadyService(listener, kMostConnections, &service.limit));
  CheckIo();
  ReadServerAddresses(*System);
  service.executable_length = System->ExecutablePath(service.executable, kPathCapacity);
  service.now = System->MillisecondCount();
  service.layer = *System;
  service.layer.Open = ResponderOpen;
  service.layer.OpenAndRead = ResponderOpenAndRead;
  service.layer.Read = ResponderRead;
  service.layer.Seek = ResponderSeek;
  service.layer.Close = ResponderClose;
  service.layer.Write = ResponderWrite;
  service.layer.ExecutablePath = ResponderExecutablePath;
  service.layer.MillisecondCount = ResponderClock;
  service.layer.Exit = ResponderExit;
  service.platform->WatchFaults(OnFault);
  BeginServing();
  Serve();
}
