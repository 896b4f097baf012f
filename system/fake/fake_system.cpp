/*
 * Puts a scripted, in-memory system behind the global layer pointer, so that a program's file,
 * socket, clock, worker and exit calls land on one object that a test sets up and inspects. Layer
 * entries forward to the current fake, where most operations write a log entry, ask whether a
 * failure is planted for that operation and target, and then act on the maps and vectors. Time is
 * simulated: waits advance a counter and a millisecond clock, and the counter decides which
 * connections and bytes have arrived. Files are opened into handles with their own positions,
 * while connections get handles only when accepted.
 */
#include "system/fake/fake_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/contained_run.h"

namespace {

// The layer's entries are plain functions with no object argument, so they find the fake through
// this pointer. It is set only while a fake exists, and an entry called outside that time would
// dereference null.
FakeSystem* current = nullptr;

// The string is built from pointer and length, so a zero byte inside the path survives and reaches
// the check in `Open` instead of cutting the name short.
int32_t OpenForReading(const char* path, uint32_t length, int32_t* handle) {
  return current->Open(std::string(path, length), false, handle);
}

int32_t Read(int32_t handle, void* buffer, uint32_t count, uint32_t* got) {
  return current->Read(handle, buffer, count, got);
}

const SystemLayer kFakeLayer = {
    .path_separators = "/",
    .Open = [](const char* path, uint32_t length,
               int32_t* handle) { return current->Open(std::string(path, length), true, handle); },
    .OpenAndRead =
        [](const char* path, uint32_t length, int32_t* handle, void* buffer, uint32_t count,
           uint32_t* got, int32_t* read_code) {
          // The helper is given the fake's own open and read, so the calls it makes through them
          // are logged and can fail just as separate ones do.
          return OpenThenRead(OpenForReading, Read, path, length, handle, buffer, count, got,
                              read_code);
        },
    .Read = Read,
    .ReadAt = [](int32_t handle, int64_t position, void* buffer, uint32_t count,
                 uint32_t* got) { return current->ReadAt(handle, position, buffer, count, got); },
    .SeekToEnd = [](int32_t handle, int64_t* end) { return current->SeekToEnd(handle, end); },
    .Close = [](int32_t handle) { return current->Close(handle); },
    .Write = [](int32_t handle, const void* bytes,
                uint32_t count) { return current->Write(handle, bytes, count); },
    .ExecutablePath = [](char* buffer, uint32_t capacity) -> uint32_t {
      current->log.push_back("executable path");
      const std::string& path = current->executable_path;
      // The extra byte is for the terminating zero, which is copied but not counted in the result.
      // The default path has 25 characters, so it needs a capacity of 26 and gives 25; with 25 it
      // gives 0 and leaves the buffer alone.
      if (path.empty() || path.size() + 1 > capacity) return 0;
      std::memcpy(buffer, path.c_str(), path.size() + 1);
      return static_cast<uint32_t>(path.size());
    },
    .MillisecondCount =
        [] {
          current->log.push_back("clock");
          return current->milliseconds;
        },
    .ThreadId = [] { return current->thread_id; },
    .CodeLocation =
        [](uintptr_t address) {
          // Only the low 32 bits are kept, and a result of 0 is replaced, so a location is never
          // 0. On a 64-bit system the address 0x100000000 would give 0xFFFFFFFF.
          const uint32_t location = static_cast<uint32_t>(address);
          return location != 0 ? location : 0xFFFFFFFFu;
        },
    .WatchFaults = [](FaultHandler handler) { current->fault_handler = handler; },
    .Exit =
        [](int32_t status) {
          // The status and the log entry are stored first because the call that follows ends the
          // run under way.
          current->exit_status = status;
          current->log.push_back("exit " + std::to_string(status));
          EndContainedRun(status);
        },
    .EnvironmentValue = [](const char* name) -> const char* {
      const auto found = current->environment.find(name);
      // The pointer refers to the string inside the map, so it holds only until that variable is
      // changed or removed.
      return found == current->environment.end() ? nullptr : found->second.c_str();
    },
    .no_room_code = ENOBUFS,
    .ServiceListener =
        [] {
          current->log.push_back("service listener");
          return current->listening ? FakeSystem::kListener : int32_t{-1};
        },
    .Listen = [](const ListenRequest* request,
                 int32_t* listener) { return current->Listen(*request, listener); },
    .ReadyService = [](int32_t, uint32_t most,
                       uint32_t* connections) { return current->StartService(most, connections); },
    .Accept = [](int32_t, int32_t* handle,
                 PeerAddress* peer) { return current->Accept(handle, peer); },
    .Receive = [](int32_t handle, void* buffer, uint32_t count,
                  uint32_t* got) { return current->Receive(handle, buffer, count, got); },
    .Send = [](int32_t handle, const void* bytes, uint32_t count,
               uint32_t* sent) { return current->Send(handle, bytes, count, sent); },
    .Watch = [](int32_t handle, uint32_t token, uint8_t events,
                bool first) { return current->Watch(handle, token, events, first); },
    .WaitForEvents =
        [](ReadyHandle* ready, uint32_t capacity, int32_t timeout, bool* stop) {
          return current->WaitForEvents(ready, capacity, timeout, stop);
        },
    .ProcessorCount = [] { return current->processors; },
    .ReadySupervisor =
        [] {
          current->log.push_back("ready supervisor");
          return int32_t{0};
        },
    .StartWorker = [](int32_t* worker) { return current->StartWorker(worker); },
    .WaitForWorkers = [](int32_t timeout,
                         WorkerEvent* event) { current->WaitForWorkers(timeout, event); },
    .StopWorker = [](int32_t worker, bool at_once) { return current->StopWorker(worker, at_once); },
    .Confine = [](RefusedCallHandler refused,
                  bool* turned_off) { return current->Confine(refused, turned_off); },
    .ConfineSupervisor =
        [](RefusedCallHandler refused, bool*) {
          // Unlike `Confine`, this asks for no planted failure and ignores
          // `confinement_turned_off`. Both store into the same field, so the later handler
          // replaces the earlier one.
          current->log.push_back("confine supervisor");
          current->refused_call_handler = refused;
          return int32_t{0};
        },
};

}  // namespace

// The previous layer is saved in the initializer list, before the body overwrites `System`; the
// destructor needs it to put things back.
FakeSystem::FakeSystem() : previous_(System) {
  current = this;
  System = &kFakeLayer;
}

FakeSystem::~FakeSystem() {
  System = previous_;
  current = nullptr;
}

// Handles keep a path, not the bytes, so replacing a file here also changes what handles already
// open on that path will read.
void FakeSystem::AddFile(const std::string& path, const std::string& bytes, bool read_only) {
  files_[path] = File{bytes, read_only, false};
}

void FakeSystem::AddDirectory(const std::string& path) {
  files_[path] = File{"", false, true};
}

// Until this is called there is no standard input at all, and reads and seeks of it give EBADF, as
// on a closed descriptor.
void FakeSystem::SetStandardInput(const std::string& bytes, bool seekable) {
  stdin_ = File{bytes, false, false};
  stdin_seekable_ = seekable;
}

// An unknown path throws `std::out_of_range`; a directory gives an empty string.
std::string FakeSystem::FileBytes(const std::string& path) const {
  return files_.at(path).bytes;
}

void FakeSystem::Fail(FakeOp op, const std::string& target, int32_t code, int nth) {
  failures_.push_back(Failure{op, target, code, nth});
}

void FakeSystem::LimitReads(const std::string& target, uint32_t most) {
  // A limit of 0 would make reads return no bytes, which a caller takes for the end of the file.
  read_limits_[target] = most < 1 ? 1 : most;
}

size_t FakeSystem::Count(const std::string& prefix) const {
  size_t n = 0;
  // Searching backwards from position 0 can match only at the start of the entry. It is a plain
  // text prefix, so "read /a" also counts "read /ab 1".
  for (const std::string& entry : log) n += entry.rfind(prefix, 0) == 0;
  return n;
}

// Gives the code planted for this call, or 0. Each matching failure counts the call, even after an
// earlier one has supplied the code, so `nth` means the same for all of them. With code 5 planted
// for the first call and 13 for the second, the calls give 5, then 13, then 0.
int32_t FakeSystem::Injected(FakeOp op, const std::string& target) {
  int32_t code = 0;
  for (Failure& failure : failures_) {
    if (failure.op != op || failure.target != target) continue;
    ++failure.seen;
    if (code == 0 && (failure.nth == 0 || failure.nth == failure.seen)) code = failure.code;
  }
  return code;
}

std::string FakeSystem::Target(int32_t handle) const {
  if (handle == kListener) return "listener";
  // The name uses the index in `connections`, not the order of acceptance, so a failure can be
  // planted before the handle exists. Connections not yet accepted all hold -1, hence the test
  // that keeps -1 from matching one.
  for (size_t i = 0; i < connections.size(); ++i)
    if (connections[i].handle == handle && handle >= 0) return "connection " + std::to_string(i);
  switch (handle) {
    case kStdInput:
      return "stdin";
    case kStdOutput:
      return "stdout";
    case kStdError:
      return "stderr";
  }
  auto it = handles_.find(handle);
  return it == handles_.end() ? "" : it->second.path;
}

int32_t FakeSystem::Open(const std::string& path, bool for_writing, int32_t* handle) {
  log.push_back("open " + path + (for_writing ? " rw" : " r"));
  // The planted failure comes before the lookup, so it can be set on a path that was never added.
  if (int32_t code = Injected(FakeOp::kOpen, path)) return code;
  if (path.find('\0') != std::string::npos) return ENOENT;  // no file's name
  auto it = files_.find(path);
  if (it == files_.end()) return ENOENT;
  if (it->second.directory) return EISDIR;
  if (for_writing && it->second.read_only) return EACCES;
  *handle = next_handle_++;
  // Every open starts at position 0 with an entry of its own, so two handles on one path move
  // independently.
  handles_[*handle] = Handle{path, 0};
  return 0;
}

int32_t FakeSystem::Read(int32_t handle, void* buffer, uint32_t count, uint32_t* got) {
  log.push_back("read " + Target(handle) + " " + std::to_string(count));
  return Transfer(handle, nullptr, buffer, count, got);
}

int32_t FakeSystem::ReadAt(int32_t handle, int64_t position, void* buffer, uint32_t count,
                           uint32_t* got) {
  log.push_back("read " + Target(handle) + " " + std::to_string(count) + " at " +
                std::to_string(position));
  // A pipe refuses here, before `Transfer`, so the refused call does not count towards the `nth`
  // read of a planted failure.
  if (handle == kStdInput && stdin_ && !stdin_seekable_) return ESPIPE;
  // `position` is this call's own copy; `Transfer` advances it and the new value is dropped.
  return Transfer(handle, &position, buffer, count, got);
}

int32_t FakeSystem::Transfer(int32_t handle, int64_t* from, void* buffer, uint32_t count,
                             uint32_t* got) {
  const std::string target = Target(handle);
  if (int32_t code = Injected(FakeOp::kRead, target)) return code;
  if (handle == kListener) return ENOTCONN;  // a socket that listens has no bytes
  const std::string* bytes;
  int64_t* position;
  if (handle == kStdInput) {
    if (!stdin_) return EBADF;
    bytes = &stdin_->bytes;
    position = &stdin_position_;
  } else {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return EBADF;
    // `Open` checked that the path exists and nothing here removes files, so `at` finds it.
    bytes = &files_.at(it->second.path).bytes;
    position = &it->second.position;
  }
  if (from != nullptr) position = from;  // the handle's own position stays
  auto limit = read_limits_.find(target);
  if (limit != read_limits_.end() && count > limit->second) count = limit->second;
  const int64_t size = static_cast<int64_t>(bytes->size());
  // A position at or past the end gives 0 bytes and still succeeds, which is how the end of a file
  // shows. With 10 bytes, position 8, a count of 100 and a limit of 4, the count becomes 4 and n
  // is 2.
  const int64_t n = *position >= size ? 0 : std::min<int64_t>(count, size - *position);
  if (n > 0) std::memcpy(buffer, bytes->data() + *position, static_cast<size_t>(n));
  *position += n;
  *got = static_cast<uint32_t>(n);
  return 0;
}

// This moves the handle's own position as well as reporting the size, so a plain `Read` afterwards
// gives 0 bytes, while `ReadAt` still reaches the content.
int32_t FakeSystem::SeekToEnd(int32_t handle, int64_t* end) {
  const std::string target = Target(handle);
  log.push_back("seek " + target + " end");
  if (int32_t code = Injected(FakeOp::kSeek, target)) return code;
  if (handle == kListener) return ESPIPE;
  int64_t* at;
  int64_t size;
  if (handle == kStdInput) {
    if (!stdin_) return EBADF;
    if (!stdin_seekable_) return ESPIPE;
    at = &stdin_position_;
    size = static_cast<int64_t>(stdin_->bytes.size());
  } else {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return EBADF;
    at = &it->second.position;
    size = static_cast<int64_t>(files_.at(it->second.path).bytes.size());
  }
  *at = size;
  *end = size;
  return 0;
}

int32_t FakeSystem::Close(int32_t handle) {
  // Connections are looked up first and only marked closed. Their entry and handle stay, so what
  // was sent can still be inspected and `Accept` does not hand them out again.
  if (Connection* c = ConnectionOf(handle)) {
    log.push_back("close connection " + std::to_string(handle));
    c->closed = true;
    return 0;
  }
  const std::string target = Target(handle);
  log.push_back("close " + target);
  if (handle <= kStdError) return EBADF;  // the program never closes these
  if (handles_.erase(handle) == 0) return EBADF;
  // The handle is already erased when a planted failure is reported, so a failed close still
  // releases it and must not be repeated.
  return Injected(FakeOp::kClose, target);
}

int32_t FakeSystem::Write(int32_t handle, const void* bytes, uint32_t count) {
  const std::string target = Target(handle);
  log.push_back("write " + target + " " + std::to_string(count));
  if (handle == kStdOutput) output_writes.push_back(count);
  if (int32_t code = Injected(FakeOp::kWrite, target)) return code;
  const char* text = static_cast<const char*>(bytes);
  if (handle == kStdOutput) {
    standard_output.append(text, count);
  } else if (handle == kStdError) {
    standard_error.append(text, count);
  } else {
    return EBADF;  // files are never written
  }
  return 0;
}

size_t FakeSystem::OpenHandles() const {
  size_t n = handles_.size();
  for (const Connection& c : connections) n += c.handle >= 0 && !c.closed;
  return n;
}

// With 10 bytes of input, `later_from` 4 and `later_at_wait` 3, 4 bytes have arrived through wait
// 2 and all 10 from wait 3 on. The defaults make everything arrive at once.
size_t FakeSystem::Arrived(const Connection& c) const {
  return waits >= c.later_at_wait ? c.input.size() : std::min(c.later_from, c.input.size());
}

FakeSystem::Connection* FakeSystem::ConnectionOf(int32_t handle) {
  for (Connection& c : connections)
    if (c.handle == handle && handle >= 0) return &c;
  return nullptr;
}

int32_t FakeSystem::Listen(const ListenRequest& request, int32_t* listener) {
  // The mode is logged in decimal, so octal 0660 appears as "mode 432".
  log.push_back(std::string("listen ") + request.address + " mode " + std::to_string(request.mode) +
                " owner " + (request.owner == nullptr ? "-" : request.owner));
  if (int32_t code = Injected(FakeOp::kListen, "listener")) return code;
  *listener = kListener;
  return 0;
}

int32_t FakeSystem::StartWorker(int32_t* worker) {
  const int start = static_cast<int>(workers.size()) + 1;
  // Identifiers run 7001, 7002 and so on; 0 tells the caller that it is the copy, as fork does.
  // The 0 is recorded in `workers` too, so the count of starts stays right.
  const int32_t id = start == worker_copy_at ? 0 : 7000 + start;
  log.push_back("start worker " + std::to_string(id));
  workers.push_back(id);
  *worker = id;
  return 0;
}

void FakeSystem::WaitForWorkers(int32_t timeout, WorkerEvent* event) {
  log.push_back("wait workers " + std::to_string(timeout));
  *event = WorkerEvent{-1, 0, 0};
  if (!worker_events.empty()) {
    *event = worker_events.front();
    worker_events.erase(worker_events.begin());
    // A scripted event that names no worker and asks for no stop stands for a wait that ran out,
    // so the clock moves on by a positive timeout.
    if (event->worker < 0 && event->stop == 0 && timeout > 0)
      milliseconds += static_cast<uint32_t>(timeout);
    return;
  }
  // The sign holds how the worker was asked to stop, and 0 marks an end already reported. An entry
  // of 7001 ends with status 0, then -7002 is reported as worker 7002 ended by signal 9, one per
  // wait.
  for (int32_t& id : stopped_workers)
    if (id != 0) {
      event->worker = id < 0 ? -id : id;
      event->status = id < 0 ? kWorkerSignalled + 9 : 0;
      id = 0;
      return;
    }
  event->stop = 1;
}

int32_t FakeSystem::StopWorker(int32_t worker, bool at_once) {
  log.push_back("stop worker " + std::to_string(worker) + (at_once ? " at once" : ""));
  for (int32_t& id : stopped_workers)
    if (id == worker || id == -worker) {
      // Asking again at once turns a normal stop into a kill; a normal request after a kill
      // changes nothing.
      if (at_once) id = -worker;
      return 0;
    }
  stopped_workers.push_back(at_once ? -worker : worker);
  return 0;
}

int32_t FakeSystem::StartService(uint32_t most, uint32_t* room) {
  log.push_back("start service");
  if (int32_t code = Injected(FakeOp::kStartService, "listener")) return code;
  *room = std::min(most, connection_limit);
  return 0;
}

int32_t FakeSystem::Accept(int32_t* handle, PeerAddress* peer) {
  // A planted failure takes no connection, so the one that was waiting is still there for the next
  // call.
  if (int32_t code = Injected(FakeOp::kAccept, "listener")) {
    log.push_back("accept failed");
    return code;
  }
  for (Connection& c : connections) {
    if (c.handle >= 0 || c.connects_at_wait > waits) continue;
    c.handle = next_connection_++;
    log.push_back("accept " + std::to_string(c.handle));
    *handle = c.handle;
    *peer = c.peer;
    return 0;
  }
  log.push_back("accept none");
  *handle = -1;
  return 0;
}

int32_t FakeSystem::Receive(int32_t handle, void* buffer, uint32_t count, uint32_t* got) {
  Connection* c = ConnectionOf(handle);
  if (c == nullptr || c->closed) return EBADF;
  if (int32_t code = Injected(FakeOp::kReceive, Target(handle))) return code;
  const size_t arrived = Arrived(*c);
  // `at` never passes what had arrived, and `waits` only grows here, so the unsigned subtraction
  // does not wrap.
  size_t n = std::min<size_t>(count, arrived - c->at);
  if (!c->pieces.empty()) {
    // With pieces of 1 and 3, the first receive takes at most 1 byte and every later one at most
    // 3.
    n = std::min<size_t>(n, c->pieces[std::min(c->receives, c->pieces.size() - 1)]);
    ++c->receives;
  }
  log.push_back("receive " + std::to_string(handle) + " " + std::to_string(n));
  if (n == 0) {
    *got = c->peer_ends && arrived == c->input.size() ? 0 : kNothingYet;
    return 0;
  }
  std::memcpy(buffer, c->input.data() + c->at, n);
  c->at += n;
  *got = static_cast<uint32_t>(n);
  return 0;
}

int32_t FakeSystem::Send(int32_t handle, const void* bytes, uint32_t count, uint32_t* sent) {
  Connection* c = ConnectionOf(handle);
  if (c == nullptr || c->closed) return EBADF;
  if (int32_t code = Injected(FakeOp::kSend, Target(handle))) return code;
  // The inner minimum keeps the subtraction from wrapping once the peer has taken its fill. With
  // `peer_takes` 10, 8 bytes sent and a count of 5, 2 are taken; the next send takes 0 and still
  // succeeds, like a full socket buffer.
  const uint64_t n =
      std::min<uint64_t>(count, c->peer_takes - std::min<uint64_t>(c->peer_takes, c->sent.size()));
  log.push_back("send " + std::to_string(handle) + " " + std::to_string(n));
  c->sent.append(static_cast<const char*>(bytes), static_cast<size_t>(n));
  *sent = static_cast<uint32_t>(n);
  return 0;
}

int32_t FakeSystem::Watch(int32_t handle, uint32_t token, uint8_t events, bool first) {
  log.push_back("watch " + std::to_string(handle) + " " + std::to_string(events) +
                (first ? " first" : ""));
  if (handle == kListener) {
    if (first == listener_watched_ && events != 0) return EEXIST;
    listener_watched_ = events != 0;
    listener_token_ = token;
    return 0;
  }
  Connection* c = ConnectionOf(handle);
  if (c == nullptr || c->closed) return EBADF;
  // As with epoll, adding a watched handle gives EEXIST and changing an unwatched one ENOENT.
  // Events of 0 end the watch and pass in either case.
  if (first != (c->watched == 0) && events != 0) return first ? EEXIST : ENOENT;
  c->watched = events;
  c->token = token;
  return 0;
}

uint32_t FakeSystem::WaitForEvents(ReadyHandle* ready, uint32_t capacity, int32_t timeout,
                                   bool* stop) {
  // The count goes up before anything is examined, so a connection or bytes due at wait 1 are seen
  // by the first wait.
  ++waits;
  log.push_back("wait " + std::to_string(timeout));
  uint32_t n = 0;
  milliseconds += milliseconds_per_wait;
  // One entry covers the listener however many connections wait, and it comes back on each wait
  // until they are accepted.
  if (listener_watched_)
    for (const Connection& c : connections)
      if (c.handle < 0 && c.connects_at_wait <= waits) {
        ready[n++] = ReadyHandle{listener_token_, kEventReadable};
        break;
      }
  for (const Connection& c : connections) {
    // Connections left out for lack of room are not lost: readiness is worked out afresh from
    // their state on every wait.
    if (n == capacity) break;
    if (c.handle < 0 || c.closed || c.watched == 0) continue;
    uint8_t events = 0;
    const bool ended = c.peer_ends && Arrived(c) == c.input.size();
    // The peer's end counts as readable, since the program learns of it only through a receive of
    // 0 bytes.
    if ((c.watched & kEventReadable) && (c.at < Arrived(c) || ended)) events |= kEventReadable;
    if ((c.watched & kEventWritable) && c.sent.size() < c.peer_takes) events |= kEventWritable;
    if (events != 0) ready[n++] = ReadyHandle{c.token, events};
  }
  // Nothing ready: the time passes; a wait with no end asks for a stop, as
  // nothing would ever come.
  // The wait that brings a stop ends with it, at once.
  if (n == 0 && timeout >= 0 && waits != stop_at_wait)
    milliseconds += static_cast<uint32_t>(timeout);
  // Bytes or connections still to come end a wait too.
  bool coming = false;
  // While something is still due, an endless wait returns nothing and asks for no stop; the
  // caller's next wait brings it nearer. The bound of 1000000 waits ends a program that would loop
  // forever.
  for (const Connection& c : connections)
    coming = coming || (c.handle < 0 && c.connects_at_wait > waits) ||
             (!c.closed && Arrived(c) < c.input.size());
  *stop = (stop_at_wait > 0 && waits >= stop_at_wait) || (n == 0 && timeout < 0 && !coming) ||
          waits > 1000000;
  return n;
}

int32_t FakeSystem::Confine(RefusedCallHandler refused, bool* turned_off) {
  log.push_back("confine");
  // This answer comes before the planted failure is asked for, so a turned-off confinement
  // succeeds and stores no handler.
  if (confinement_turned_off) {
    *turned_off = true;
    return 0;
  }
  if (int32_t code = Injected(FakeOp::kConfine, "process")) return code;
  refused_call_handler = refused;
  return 0;
}
