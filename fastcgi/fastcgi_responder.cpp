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

// The responder's state while it serves. Global, since the layer's
// operations, which the page calls, take no argument of ours.
struct Responder {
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

KESTAVON_UNTOUCHED_DATA Responder responder;  // a CGI run never touches it

// The layer's operations.

// Notes a file the running request opened, so that its end closes it.
int32_t HeldFile(int32_t code, const int32_t* handle) {
  if (code == 0) responder.files[responder.file_count++] = *handle;
  return code;
}

int32_t ResponderOpen(const char* path, uint32_t length, int32_t* handle) {
  if (responder.file_count == kMostRequestFiles) return responder.platform->no_room_code;
  return HeldFile(responder.platform->Open(path, length, handle), handle);
}

int32_t ResponderOpenAndRead(const char* path, uint32_t length, int32_t* handle, void* buffer,
                             uint32_t count, uint32_t* got, int32_t* read_code) {
  if (responder.file_count == kMostRequestFiles) return responder.platform->no_room_code;
  return HeldFile(
      responder.platform->OpenAndRead(path, length, handle, buffer, count, got, read_code), handle);
}

int32_t ResponderClose(int32_t handle) {
  for (uint32_t i = 0; i < responder.file_count; ++i)
    if (responder.files[i] == handle) {
      responder.files[i] = responder.files[--responder.file_count];
      break;
    }
  return responder.platform->Close(handle);
}

// Standard input stands for the listener, which no request's bytes reach:
// it cannot be positioned, as a pipe cannot.
int32_t ResponderRead(int32_t handle, void* buffer, uint32_t count, uint32_t* got) {
  return responder.platform->Read(handle == kStdInput ? responder.listener : handle, buffer, count,
                                  got);
}

int32_t ResponderSeekToEnd(int32_t handle, int64_t* end) {
  return responder.platform->SeekToEnd(handle == kStdInput ? responder.listener : handle, end);
}

int32_t ResponderWrite(int32_t handle, const void* bytes, uint32_t count) {
  Connection* c = responder.serving;
  if (c == nullptr || (handle != kStdOutput && handle != kStdError))
    return responder.platform->Write(handle, bytes, count);
  if (!WriteFcgiStream(c->protocol, c->out, handle == kStdError, bytes, count))
    return responder.platform->no_room_code;
  return 0;
}

// The executable's path, as it was when the service started.
uint32_t ResponderExecutablePath(char* buffer, uint32_t capacity) {
  if (responder.executable_length == 0 || responder.executable_length >= capacity) return 0;
  memcpy(buffer, responder.executable, responder.executable_length + 1);
  return responder.executable_length;
}

uint32_t ResponderClock() {
  responder.now = responder.platform->MillisecondCount();
  responder.clock_read = true;
  return responder.now;
}

void Flush(Connection& c);

[[noreturn]] void ResponderExit(int32_t status) {
  Connection* c = responder.serving;
  if (c != nullptr && responder.faulted) {
    // The fault's request is answered with what the connection takes now;
    // the process cannot go on.
    FinishFcgiRequest(c->protocol, c->out, static_cast<uint32_t>(status));
    Flush(*c);
    responder.platform->Exit(status);
  }
  if (c != nullptr) EndContainedRun(status);
  responder.platform->Exit(status);
  for (;;) {
  }
}

// The fault handler: a fault stops the process with its run-time error,
// whose end (`ResponderExit`) first answers the request that ran.
void StopRequestOnFault(uint32_t code, uint32_t flags, uintptr_t address) {
  responder.faulted = true;
  ExceptionToRunError(code, flags, address);
  responder.faulted = false;  // passed on: the system acts as without a handler
}

// Connections.

uint32_t SlotOf(const Connection& c) {
  return static_cast<uint32_t>(&c - connections);
}

void Watch(Connection& c, uint8_t events) {
  if (events == c.watched) return;
  if (responder.platform->Watch(c.handle, SlotOf(c), events, c.watched == 0) != 0) c.broken = true;
  c.watched = events;
}

void WatchListener(bool watch) {
  if (watch == responder.listening) return;
  const uint8_t events = watch ? kEventReadable | kEventShared : 0;
  if (responder.platform->Watch(responder.listener, kListenerToken, events, watch) == 0)
    responder.listening = watch;
}

void CloseConnection(Connection& c) {
  responder.platform->Close(c.handle);
  c.in_use = false;
  --responder.open;
  while (responder.high > 0 && !connections[responder.high - 1].in_use) --responder.high;
  if (responder.room_wanted) responder.accept_paused = responder.room_wanted = false;
  if (!responder.stopping && !responder.accept_paused) WatchListener(true);
}

// Whether a connection waits for a request with nothing of one read and
// nothing to hand over.
bool Idle(const Connection& c) {
  return !FcgiRequestBegun(c.protocol) && c.input_start == c.input_end && c.out.length == 0;
}

void Flush(Connection& c) {
  while (c.out.length > 0 && !c.broken) {
    uint32_t sent = 0;
    if (responder.platform->Send(c.handle, c.out.bytes, c.out.length, &sent) != 0) {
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
  responder.serving = &c;
  responder.file_count = 0;
  auto run = [] {
    StartStandardFiles();
    responder.page();
  };
  const ContainedEnd end = RunContained(&responder.layer, run);
  while (responder.file_count > 0)
    responder.platform->Close(responder.files[--responder.file_count]);
  responder.serving = nullptr;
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
void AnswerReceived(Connection& c) {
  if (!c.broken) {
    const FcgiServer server = {&c, RunRequestOf, HandOverOf};
    uint32_t consumed = 0;
    const FcgiServed served =
        ServeFcgiInput(c.protocol, c.input + c.input_start, c.input_end - c.input_start, c.out,
                       server, responder.stopping ? &c.before_stop : nullptr, &consumed);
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
  if (responder.platform->Receive(c.handle, c.input + c.input_end, kInputSize - c.input_end,
                                  &got) != 0) {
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
void CloseOrWatch(Connection& c) {
  const bool done = c.protocol.closing || c.peer_ended || c.finished;
  if (c.broken || (done && c.out.length == 0)) {
    CloseConnection(c);
    return;
  }
  uint8_t events = c.out.length > 0 ? kEventWritable : 0;
  if (!done && c.input_end < kInputSize && FcgiRoom(c.out) >= kFcgiAnswerRoom &&
      (!responder.stopping || FcgiRequestBegun(c.protocol)))
    events |= kEventReadable;
  Watch(c, events);
  if (c.broken) CloseConnection(c);
}

// Deadlines.

// The milliseconds left of `limit` counted from `since`; 0 once it is over.
uint32_t Left(uint32_t since, uint32_t limit) {
  const uint32_t spent = responder.now - since;
  return spent >= limit ? 0 : limit - spent;
}

// Makes the deadlines be looked at by `at` at the latest.
void CheckBy(uint32_t at) {
  if (!responder.check_due || static_cast<int32_t>(at - responder.check_at) < 0) {
    responder.check_due = true;
    responder.check_at = at;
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
    c.request_since = responder.now;
    CheckBy(responder.now + kRequestLimit);
  }
  if (c.out.length == 0) {
    c.answer_timed = false;
  } else if (!c.answer_timed) {
    c.answer_timed = true;
    c.answer_since = responder.now;
    CheckBy(responder.now + kAnswerLimit);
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
  if (responder.open == 0) responder.check_due = false;  // the last one closed
  if (!responder.check_due) return -1;
  const int32_t wait = static_cast<int32_t>(responder.check_at - responder.now);
  if (wait > 0) return wait;
  const bool stop_over = responder.stopping && Left(responder.stop_at, kStopLimit) == 0;
  uint32_t next = UINT32_MAX;
  for (uint32_t i = 0; i < responder.high; ++i) {
    Connection& c = connections[i];
    if (!c.in_use) continue;
    const uint32_t left = stop_over ? 0 : TimeLeft(c);
    if (left == 0) {
      CloseConnection(c);
      continue;
    }
    if (left < next) next = left;
  }
  if (responder.stopping && !stop_over && Left(responder.stop_at, kStopLimit) < next)
    next = Left(responder.stop_at, kStopLimit);
  responder.check_due = next != UINT32_MAX;
  responder.check_at = responder.now + next;
  return responder.check_due ? static_cast<int32_t>(next) : -1;
}

// Room in the table.

// The connection a wait reported with `token`, or null.
Connection* ConnectionOfToken(uint32_t token) {
  return token < responder.high && connections[token].in_use ? &connections[token] : nullptr;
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
  for (uint32_t i = 0; i < responder.high; ++i) {
    Connection& c = connections[i];
    if (!c.in_use || c.searched == search) continue;
    if (Idle(c) && c.heard) {
      if (idlest == nullptr || responder.now - c.last_active > responder.now - idlest->last_active)
        idlest = &c;
    } else if (c.out.length == 0 && c.input_start == c.input_end) {
      uint32_t age = c.request_timed ? responder.now - c.request_since : 0;
      if (!c.heard) {
        age = responder.now - c.last_active;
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
  const uint32_t search = ++responder.room_search;
  while (responder.open >= responder.limit) {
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
    if (got > 0) c->last_active = responder.now;
    AnswerReceived(*c);
    if (!idle && c->answered == answered && c->out.length == 0 && !c->peer_ended && !c->broken &&
        c->input_start == c->input_end) {
      *victim = c;  // its request is still not whole
      return true;
    }
    CloseOrWatch(*c);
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
    if (responder.open >= responder.limit) {
      if (!FindRoom(&victim)) {
        // Looked for again when a connection closes, or after a rest.
        responder.accept_paused = responder.room_wanted = true;
        responder.accept_paused_at = responder.now;
        WatchListener(false);
        return;
      }
    }
    int32_t handle = -1;
    if (AcceptListed(*responder.platform, responder.listener, &handle) != 0) {
      // Out of handles, say: the listener rests rather than being reported
      // again at once.
      responder.accept_paused = true;
      responder.accept_paused_at = responder.now;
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
    if (SlotOf(*c) >= responder.high) responder.high = SlotOf(*c) + 1;
    memset(c, 0, offsetof(Connection, input));
    c->in_use = true;
    c->handle = handle;
    c->last_active = responder.now;
    StartFcgiConnection(c->protocol, responder.limit);
    StartFcgiOutput(c->out, c->output, kOutputSize);
    ++responder.open;
    CheckBy(responder.now + kIdleLimit);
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
  responder.stopping = true;
  responder.stop_at = responder.now;
  CheckBy(responder.now + kStopLimit);
  WatchListener(false);
  for (uint32_t i = 0; i < responder.high; ++i) {
    Connection& c = connections[i];
    if (!c.in_use) continue;
    if (!c.peer_ended && !c.broken) Receive(c);
    c.before_stop = c.input_end - c.input_start;
    AnswerReceived(c);
    CloseOrWatch(c);
    if (c.in_use) StartDeadlines(c);
  }
}

// Watches the listener again once its rest is over; returns the
// milliseconds left of it, or -1.
int32_t EndAcceptPause() {
  if (!responder.accept_paused) return -1;
  const uint32_t rested = responder.now - responder.accept_paused_at;
  if (rested < kAcceptPause) return static_cast<int32_t>(kAcceptPause - rested);
  responder.accept_paused = responder.room_wanted = false;
  if (!responder.stopping) WatchListener(true);
  return -1;
}

[[noreturn]] void Serve() {
  ReadyHandle ready[kMostReady];
  int32_t timeout = -1;
  for (;;) {
    if (responder.stopping && responder.open == 0) EndProgram(0);
    bool stop = false;
    const uint32_t count = responder.platform->WaitForEvents(ready, kMostReady, timeout, &stop);
    responder.clock_read = false;
    bool connection_moved = false;
    for (uint32_t i = 0; i < count; ++i) {
      if (ready[i].token == kListenerToken) {
        if (!responder.stopping) AcceptConnections();
        continue;
      }
      Connection* c = ConnectionOfToken(ready[i].token);
      if (c == nullptr) continue;
      connection_moved = true;
      if (ready[i].events & kEventWritable) Flush(*c);
      if (ready[i].events & kEventReadable) Receive(*c);
      AnswerReceived(*c);
      CloseOrWatch(*c);
    }
    // The clock is read once a turn: by the page when one ran, else here.
    if (!responder.clock_read) responder.now = responder.platform->MillisecondCount();
    for (uint32_t i = 0; i < count; ++i) {
      Connection* c = ConnectionOfToken(ready[i].token);
      if (c == nullptr) continue;
      c->last_active = responder.now;
      StartDeadlines(*c);
    }
    // A connection's bytes may have made room, or one that may be closed.
    if (responder.room_wanted && connection_moved) {
      responder.accept_paused = responder.room_wanted = false;
      if (!responder.stopping) WatchListener(true);
    }
    if (stop && !responder.stopping) Stop();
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
  ConfineService(responder.platform);
  System = &responder.layer;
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
  memset(&responder, 0, sizeof responder);
  responder.platform = System;
  responder.page = page;
  responder.listener = listener;
  // A service that cannot start stops as a failed file operation does,
  // with the system's code and a report.
  SetIoError(System->ReadyService(listener, kMostConnections, &responder.limit));
  CheckIo();
  ReadServerAddresses(*System);
  responder.executable_length = System->ExecutablePath(responder.executable, kPathCapacity);
  responder.now = System->MillisecondCount();
  responder.layer = *System;
  responder.layer.Open = ResponderOpen;
  responder.layer.OpenAndRead = ResponderOpenAndRead;
  responder.layer.Read = ResponderRead;
  responder.layer.SeekToEnd = ResponderSeekToEnd;
  responder.layer.Close = ResponderClose;
  responder.layer.Write = ResponderWrite;
  responder.layer.ExecutablePath = ResponderExecutablePath;
  responder.layer.MillisecondCount = ResponderClock;
  responder.layer.Exit = ResponderExit;
  responder.platform->WatchFaults(StopRequestOnFault);
  BeginServing();
  Serve();
}
