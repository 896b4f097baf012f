// The program's only way to the operating system. Every service the program
// uses passes through the table `System` points at; a platform supplies one
// whole implementation, and tests put a fake in its place.
#pragma once

#include <stdint.h>

/// The standard handles; they are open when the program starts and are never
/// passed to `Close`.
constexpr int32_t kStdInput = 0;
constexpr int32_t kStdOutput = 1;
constexpr int32_t kStdError = 2;

/// The room for a path the layer hands over, its NUL included.
constexpr uint32_t kPathCapacity = 4096;

/// The fault codes a fault handler is given, the same on every platform: a
/// layer whose system numbers a fault otherwise hands over these.
constexpr uint32_t kFaultGuardPageViolation = 0x80000001;
constexpr uint32_t kFaultUnableToGrowStack = 0x80010001;
constexpr uint32_t kFaultAccessViolation = 0xC0000005;
constexpr uint32_t kFaultIllegalInstruction = 0xC000001C;
constexpr uint32_t kFaultUnwind = 0xC0000026;
constexpr uint32_t kFaultArrayBoundsExceeded = 0xC0000093;
constexpr uint32_t kFaultFloatDenormalOperand = 0xC0000094;
constexpr uint32_t kFaultFloatDivideByZero = 0xC0000095;
constexpr uint32_t kFaultFloatInexactResult = 0xC0000096;
constexpr uint32_t kFaultFloatInvalidOperation = 0xC0000097;
constexpr uint32_t kFaultFloatOverflow = 0xC0000098;
constexpr uint32_t kFaultFloatStackCheck = 0xC0000099;
constexpr uint32_t kFaultFloatUnderflow = 0xC000009A;
constexpr uint32_t kFaultIntegerDivideByZero = 0xC000009B;
constexpr uint32_t kFaultIntegerOverflow = 0xC000009C;
constexpr uint32_t kFaultPrivilegedInstruction = 0xC000009D;
constexpr uint32_t kFaultProcessTerminate = 0xC0010001;
constexpr uint32_t kFaultAsyncProcessTerminate = 0xC0010002;
constexpr uint32_t kFaultSignal = 0xC0010003;
/// A system call that the service's confinement refuses: a code of the
/// program's own, the customer bit set, since no system numbers this fault.
constexpr uint32_t kFaultRefusedSystemCall = 0xE0000001;

/// The flag a fault handler sees when the call is part of an unwind.
constexpr uint32_t kFaultUnwinding = 0x2;

/// A handler for the program thread's processor faults: given the system's
/// fault code (one of the kFault* codes above or another), its flags and the
/// address of the instruction that raised it. It returns only to pass the
/// fault on, and the system then goes on as it would without a handler.
using FaultHandler = void (*)(uint32_t code, uint32_t flags, uintptr_t address);

/// A handler for a system call that the confinement refused: given the
/// call's number, as the processor's system numbers it, and the address of
/// the instruction that made it. Runs on the thread that made the call, with
/// every other signal held back; does not return.
using RefusedCallHandler = void (*)(uint32_t call, uintptr_t address);

/// What `WaitForEvents` found of one watched handle: a mix of these.
enum HandleEvent : uint8_t {
  kEventReadable = 1,  ///< bytes, a connection or the peer's end wait to be taken
  kEventWritable = 2,  ///< `Send` can take bytes
  kEventShared = 4,    ///< for `Watch` only: other processes watch the handle too
};

/// One handle `WaitForEvents` reports, by the token it is watched with.
struct ReadyHandle {
  uint32_t token;
  uint8_t events;  ///< HandleEvent bits
};

/// What `Receive` leaves in *got when nothing waits yet.
constexpr uint32_t kNothingYet = 0xFFFFFFFFu;

/// The kind of address a connection's peer has.
enum class PeerFamily : uint8_t {
  kOther,  ///< no IP address: a peer over a Unix socket, say
  kIpv4,
  kIpv6,
};

/// A connection's peer, as `Accept` tells it.
struct PeerAddress {
  PeerFamily family;
  uint8_t bytes[16];  ///< in network order: the first 4 for IPv4, all 16 for IPv6
};

/// Where and how `Listen` makes a listening socket.
struct ListenRequest {
  /// HOST:PORT with a numeric IPv4 address, [IPv6]:PORT, or a Unix
  /// socket's path, which holds a '/'.
  const char* address;
  int32_t mode;       ///< a Unix socket's permission bits, or -1: as the umask leaves them
  const char* owner;  ///< a Unix socket's USER, USER:GROUP or :GROUP (names or ids), or null
};

/// What `Listen` returns, in place of a system's code, for an address that
/// names nothing it can listen on, and for an owner it does not know.
constexpr int32_t kBadAddress = -1;
constexpr int32_t kBadOwner = -2;

/// How `WaitForWorkers` says a worker ended: its exit status (0 to 255), or
/// the signal that ended it as kWorkerSignalled plus the signal's number.
constexpr int32_t kWorkerSignalled = 0x100;

/// What a supervisor's wait found: a worker that ended, a stop asked for, or
/// neither once the wait's time is over.
struct WorkerEvent {
  int32_t worker;  ///< the worker that ended, or -1
  int32_t status;  ///< how it ended, as kWorkerSignalled says
  uint8_t stop;    ///< 0; 1 for a stop (SIGTERM, SIGHUP); 2 for an end at once (SIGQUIT)
};

/// The system services. Every operation that can fail returns 0 or the
/// system's own error code, unchanged, and then leaves its outputs untouched.
struct SystemLayer {
  /// The bytes that separate a path's components, NUL-ended; the first is
  /// the one the system itself writes.
  const char* path_separators;
  /// Needs `length` bytes of path followed by a NUL. Opens an existing file
  /// (never creates one) for reading and writing, nothing denied to other
  /// processes; a directory is refused, and a path that holds a NUL byte
  /// names no file, as if it did not exist. Leaves a handle of 3 or above in
  /// *handle.
  int32_t (*Open)(const char* path, uint32_t length, int32_t* handle);
  /// Needs `length` bytes of path followed by a NUL. Opens the existing file
  /// as `Open` does, but for reading only, and reads its first bytes as
  /// `Read` does: returns the open's code; when the file opened, leaves its
  /// handle in *handle, the read's code in *read_code and, when the read did
  /// not fail, what it got in *got.
  int32_t (*OpenAndRead)(const char* path, uint32_t length, int32_t* handle, void* buffer,
                         uint32_t count, uint32_t* got, int32_t* read_code);
  /// Reads up to `count` bytes into `buffer`; *got is 0 only at the end of
  /// the data.
  int32_t (*Read)(int32_t handle, void* buffer, uint32_t count, uint32_t* got);
  /// Needs a handle that can be positioned. Reads up to `count` bytes from
  /// byte `position` on into `buffer`, as `Read` would from there; whether
  /// the handle's own position moves is the system's.
  int32_t (*ReadAt)(int32_t handle, int64_t position, void* buffer, uint32_t count, uint32_t* got);
  /// Needs a handle that can be positioned. Moves its position to the end
  /// of its data and leaves that position, the data's size, in *end.
  int32_t (*SeekToEnd)(int32_t handle, int64_t* end);
  /// Needs a handle that `Open` or `Accept` gave. Closes it.
  int32_t (*Close)(int32_t handle);
  /// Hands all `count` bytes to the system, or fails.
  int32_t (*Write)(int32_t handle, const void* bytes, uint32_t count);
  /// Needs `capacity` of at most kPathCapacity. Leaves the fully qualified
  /// path of the running executable file, NUL-ended, in `buffer` and returns
  /// its length; returns 0 when it is unknown or does not fit.
  uint32_t (*ExecutablePath)(char* buffer, uint32_t capacity);
  /// The milliseconds since the system started, low 32 bits.
  uint32_t (*MillisecondCount)();
  /// The system's number of the calling thread.
  uint32_t (*ThreadId)();
  /// Reduces a code address to the 32 bits a report shows, as the program's
  /// symbol tables number it; never 0.
  uint32_t (*CodeLocation)(uintptr_t address);
  /// Makes `handler` see the thread's processor faults from now on, even
  /// where the parent left them blocked, and makes a write to a pipe without
  /// a reader or past the file size limit fail instead of ending the process.
  void (*WatchFaults)(FaultHandler handler);
  /// Ends every thread of the process with `status`. Does not return.
  void (*Exit)(int32_t status);

  /// The value of the environment's variable `name`, or null when it is
  /// not set; it stays as long as the environment is not changed.
  const char* (*EnvironmentValue)(const char* name);

  /// The code of an operation refused because a fixed table of the
  /// program's own has no room left.
  int32_t no_room_code;

  // Serving FastCGI connections. A platform that serves only CGI gives no
  // listener and leaves the other operations null.

  /// The listening socket the process was started with as a FastCGI
  /// application, or -1: standard input when it is a socket that listens,
  /// else the one socket activation passed to this very process. Costs at
  /// most one system call when there is none and nothing says otherwise.
  int32_t (*ServiceListener)();
  /// Makes a socket that listens where `request` says, owned and with the
  /// mode it says, and leaves its handle in *listener. A Unix socket's path
  /// where a socket that nothing listens on was left is taken over; any
  /// other file there is kept, and the call fails. Null where the platform
  /// cannot listen by itself.
  int32_t (*Listen)(const ListenRequest* request, int32_t* listener);
  /// Needs `listener` from `ServiceListener` or `Listen`, once. Readies the service:
  /// the listener and every connection `Accept` gives do not block, SIGTERM
  /// and SIGHUP ask for a stop (`WaitForEvents` tells), and the handles a
  /// request opens keep their room. Leaves how many connections may be
  /// open at once (at most `most`, at least 1) in *connections.
  int32_t (*ReadyService)(int32_t listener, uint32_t most, uint32_t* connections);
  /// Takes a connection that waits on `listener`, leaving its handle in
  /// *handle and its peer's address in *peer, or -1 in *handle when none
  /// waits.
  int32_t (*Accept)(int32_t listener, int32_t* handle, PeerAddress* peer);
  /// Takes up to `count` bytes of a connection; *got is 0 at the peer's
  /// end, kNothingYet when no byte waits.
  int32_t (*Receive)(int32_t handle, void* buffer, uint32_t count, uint32_t* got);
  /// Hands what a connection takes now of `count` bytes to it, leaving how
  /// many in *sent (0 when it takes none yet).
  int32_t (*Send)(int32_t handle, const void* bytes, uint32_t count, uint32_t* sent);
  /// Watches `handle` for `events` (HandleEvent bits) from now on, to be
  /// reported with `token`: the first time when `first`, else in place of
  /// what was watched; no events stops watching it. Closing a handle stops
  /// watching it too.
  int32_t (*Watch)(int32_t handle, uint32_t token, uint8_t events, bool first);
  /// Waits until a watched handle is ready, `timeout` milliseconds pass
  /// (-1: no limit) or a stop is asked for; leaves up to `capacity` ready
  /// handles in `ready`, returns how many, and sets *stop once a stop has
  /// been asked for.
  uint32_t (*WaitForEvents)(ReadyHandle* ready, uint32_t capacity, int32_t timeout, bool* stop);

  // Workers: copies of the process that serve one listener, and the
  // original that supervises them. Null where the platform has none.

  /// The processors the process may run on; at least 1.
  uint32_t (*ProcessorCount)();
  /// Needs no service made ready yet. Makes the process a supervisor: a
  /// stop signal and a worker's end are from now on told by
  /// `WaitForWorkers` alone.
  int32_t (*ReadySupervisor)();
  /// Needs `ReadySupervisor`. Starts a copy of the process, which goes on
  /// from this call with *worker 0, its signals as they were before
  /// `ReadySupervisor`, and is asked to stop if the original ends; the
  /// original goes on with the copy's id, above 0, in *worker.
  int32_t (*StartWorker)(int32_t* worker);
  /// Needs `ReadySupervisor`. Waits until a worker ends, a stop signal comes
  /// or `timeout` milliseconds pass (-1: no limit), and says which in
  /// *event; a worker's end is told once.
  void (*WaitForWorkers)(int32_t timeout, WorkerEvent* event);
  /// Asks `worker` to stop (SIGTERM), or ends it at once when `at_once`.
  int32_t (*StopWorker)(int32_t worker, bool at_once);

  /// Needs a service made ready by `ReadyService`. Confines the process for
  /// the rest of its life to the system calls that serving makes: no new
  /// privileges, and a call outside them runs `refused`. Leaves *turned_off
  /// true, and confines nothing, when the environment asks for no
  /// confinement (KESTAVON_NO_SANDBOX=1). Returns 0, or the system's code
  /// when it cannot confine the process, which then goes on as it was.
  int32_t (*Confine)(RefusedCallHandler refused, bool* turned_off);
  /// Needs `ReadySupervisor`. Confines the supervisor of workers as
  /// `Confine` does a worker, to what it makes and what a worker it starts
  /// makes until that worker confines itself: more than a worker's calls,
  /// still no program started and no socket made. Null where the platform
  /// has no workers.
  int32_t (*ConfineSupervisor)(RefusedCallHandler refused, bool* turned_off);
};

/// The `OpenAndRead` of a layer whose system opens and reads in two calls:
/// `open_read_only` (the layer's own open of `path` for reading only, as
/// `OpenAndRead` describes it), then, when the file opened, `read`.
inline int32_t OpenThenRead(int32_t (*open_read_only)(const char* path, uint32_t length,
                                                      int32_t* handle),
                            int32_t (*read)(int32_t handle, void* buffer, uint32_t count,
                                            uint32_t* got),
                            const char* path, uint32_t length, int32_t* handle, void* buffer,
                            uint32_t count, uint32_t* got, int32_t* read_code) {
  const int32_t code = open_read_only(path, length, handle);
  if (code == 0) *read_code = read(*handle, buffer, count, got);
  return code;
}

/// The services in use; the platform's own unless a test replaced them.
extern const SystemLayer* System;

/// The platform's own services.
extern const SystemLayer kPlatformSystem;
