// An in-memory stand-in for the system layer: files, standard handles, a
// clock and an exit that ends the contained run under way. Any operation can be
// made to fail, and every call is logged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "system/system.h"

enum class FakeOp {
  kOpen,
  kRead,
  kSeek,
  kClose,
  kWrite,
  kListen,
  kStartService,
  kAccept,
  kReceive,
  kSend,
  kConfine,
};

class FakeSystem {
 public:
  /// Puts this fake in place of the platform's services until destroyed.
  FakeSystem();
  ~FakeSystem();
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  /// A regular file; a read-only one refuses to open for writing (13).
  void AddFile(const std::string& path, const std::string& bytes, bool read_only = false);
  /// A directory: every open of it fails (21).
  void AddDirectory(const std::string& path);
  /// Standard input's bytes; a pipe cannot be positioned (29).
  void SetStandardInput(const std::string& bytes, bool seekable = true);
  /// The bytes of a file as they now are.
  std::string FileBytes(const std::string& path) const;

  /// Makes the `nth` call (1 for the first; 0 for every one) of `op` on
  /// `target` fail with `code`. A target is a path, "stdin", "stdout",
  /// "stderr", "listener" or "connection N" (N its index in `connections`).
  void Fail(FakeOp op, const std::string& target, int32_t code, int nth = 1);
  /// Makes every read of `target` hand over at most `most` bytes (at least
  /// 1), as a pipe or a slow device may.
  void LimitReads(const std::string& target, uint32_t most);

  std::string executable_path = "/srv/www/cgi-bin/kestavon";
  /// The environment's variables, which `EnvironmentValue` reads.
  std::map<std::string, std::string> environment;
  uint32_t milliseconds = 0;
  uint32_t thread_id = 1;

  std::string standard_output;          ///< what the system accepted on handle 1
  std::vector<uint32_t> output_writes;  ///< the size of every write to handle 1, refused ones too
  std::string standard_error;           ///< what the system accepted on handle 2
  std::vector<std::string>
      log;  ///< e.g. "open /a rw", "read /a 1", "read /a 1 at 5", "seek /a end"
  FaultHandler fault_handler = nullptr;

  /// Open handles that are not standard ones, connections and files.
  size_t OpenHandles() const;

  // Serving FastCGI.

  /// The listening socket's handle; `ServiceListener` gives it when
  /// `listening`, -1 otherwise, and `Listen` whenever it does not fail
  /// (its target "listener"; kBadAddress and kBadOwner fail it too), logging
  /// "listen ADDRESS mode MODE owner OWNER".
  static constexpr int32_t kListener = 900;
  bool listening = false;
  /// A connection that waits on the listener, and what happens on it.
  struct Connection {
    PeerAddress peer = {};  ///< its peer's address; none by default, as over a Unix socket
    std::string input;      ///< the bytes its peer sends
    std::vector<uint32_t>
        pieces;  ///< the most bytes each receive takes in turn, the last again; none: no limit
    bool peer_ends = true;             ///< the peer ends after its bytes, rather than waiting on
    int connects_at_wait = 0;          ///< the wait from which on it waits on the listener
    size_t later_from = SIZE_MAX;      ///< the bytes of `input` from here on arrive only
    int later_at_wait = 0;             ///< from this wait on, the peer's end with them
    uint64_t peer_takes = UINT64_MAX;  ///< the bytes the peer reads before it stops reading
    std::string sent;                  ///< what the program sent it
    size_t at = 0;
    size_t receives = 0;
    int32_t handle = -1;  ///< once accepted
    bool closed = false;
    uint32_t watched = 0;
    uint32_t token = 0;
  };
  std::vector<Connection> connections;
  /// What `ReadyService` allows as the most connections open at once.
  uint32_t connection_limit = 1024;
  /// The wait from which on a stop is asked for (1 for the first); 0 for
  /// none. A wait that could never end asks for one too.
  int stop_at_wait = 0;
  int waits = 0;
  /// The milliseconds each wait takes, besides its timeout when nothing is ready.
  uint32_t milliseconds_per_wait = 0;
  /// The bytes of a connection's input that have arrived by now.
  size_t Arrived(const Connection& c) const;
  /// The connection of `handle`, or null.
  Connection* ConnectionOf(int32_t handle);
  /// The calls in `log` that begin with `prefix`.
  size_t Count(const std::string& prefix) const;

  /// Whether `Confine` finds the environment asking for no confinement.
  bool confinement_turned_off = false;
  /// What `Confine` was given, once it confined; a failure of "process"
  /// leaves it null.
  RefusedCallHandler refused_call_handler = nullptr;

  // Workers.

  /// What `ProcessorCount` gives.
  uint32_t processors = 4;
  /// The start of a worker (1 for the first) that gives the copy, which the
  /// program then goes on as; 0 for none.
  int worker_copy_at = 0;
  /// What the waits for workers find first, in turn; an event of no worker
  /// and no stop lets the wait's time pass. Then a wait finds the end of a
  /// worker that was asked to stop (status 0, or SIGKILL's when at once),
  /// else a stop.
  std::vector<WorkerEvent> worker_events;
  /// The workers started, in turn, and whether each was asked to stop.
  std::vector<int32_t> workers;
  std::vector<int32_t> stopped_workers;

  /// The status the last `Exit` was given; -1 before any.
  int32_t exit_status = -1;

  // The layer's operations, as the program calls them.
  /// `Open` when `for_writing`, else the open of `OpenAndRead`.
  int32_t Open(const std::string& path, bool for_writing, int32_t* handle);
  int32_t Read(int32_t handle, void* buffer, uint32_t count, uint32_t* got);
  int32_t ReadAt(int32_t handle, int64_t position, void* buffer, uint32_t count, uint32_t* got);
  int32_t SeekToEnd(int32_t handle, int64_t* end);
  int32_t Close(int32_t handle);
  int32_t Write(int32_t handle, const void* bytes, uint32_t count);
  int32_t Listen(const ListenRequest& request, int32_t* listener);
  int32_t StartWorker(int32_t* worker);
  void WaitForWorkers(int32_t timeout, WorkerEvent* event);
  int32_t StopWorker(int32_t worker, bool at_once);
  int32_t StartService(uint32_t most, uint32_t* room);
  int32_t Accept(int32_t* handle, PeerAddress* peer);
  int32_t Receive(int32_t handle, void* buffer, uint32_t count, uint32_t* got);
  int32_t Send(int32_t handle, const void* bytes, uint32_t count, uint32_t* sent);
  int32_t Watch(int32_t handle, uint32_t token, uint8_t events, bool first);
  uint32_t WaitForEvents(ReadyHandle* ready, uint32_t capacity, int32_t timeout, bool* stop);
  int32_t Confine(RefusedCallHandler refused, bool* turned_off);

 private:
  struct File {
    std::string bytes;
    bool read_only = false;
    bool directory = false;
  };
  struct Handle {
    std::string path;
    int64_t position = 0;
  };
  struct Failure {
    FakeOp op;
    std::string target;
    int32_t code;
    int nth;
    int seen = 0;
  };

  int32_t Injected(FakeOp op, const std::string& target);
  // A read from the handle's position, or from *from when given, which it
  // then moves instead.
  int32_t Transfer(int32_t handle, int64_t* from, void* buffer, uint32_t count, uint32_t* got);
  std::string Target(int32_t handle) const;

  std::map<std::string, File> files_;
  std::optional<File> stdin_;
  bool stdin_seekable_ = true;
  int64_t stdin_position_ = 0;
  std::map<int32_t, Handle> handles_;
  int32_t next_handle_ = 3;
  int32_t next_connection_ = 1000;
  bool listener_watched_ = false;
  uint32_t listener_token_ = 0;
  std::vector<Failure> failures_;
  std::map<std::string, uint32_t> read_limits_;
  const SystemLayer* previous_;
};
