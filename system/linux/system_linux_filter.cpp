#include "system/linux/system_linux_filter.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "system/linux/linux_layer.h"

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArchitecture = 0xC000003Eu;  // AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
constexpr uint32_t kArchitecture = 0xC00000B7u;  // AUDIT_ARCH_AARCH64
#elif defined(__arm__) && defined(__ARMEL__)
constexpr uint32_t kArchitecture = 0x40000028u;  // AUDIT_ARCH_ARM
#elif defined(__i386__)
constexpr uint32_t kArchitecture = 0x40000003u;  // AUDIT_ARCH_I386
#else
#error "no system-call filter for this processor"
#endif

// The kernel's bits of an open's flags that the program may give: reading
// alone or reading and writing, no controlling terminal, and what the C
// library adds of its own (large files, closing on exec). Any other bit
// (creating, truncating, appending, a temporary file) is refused.
#if defined(__aarch64__) || defined(__arm__)
constexpr uint32_t kKernelLargeFile = 0400000;
#else
constexpr uint32_t kKernelLargeFile = 0100000;
#endif
constexpr uint32_t kOpenFlagsAllowed = O_ACCMODE | O_NOCTTY | O_CLOEXEC | kKernelLargeFile;

// Where a filter finds what it looks at in a FilterCall.
constexpr uint32_t kNumberAt = offsetof(FilterCall, number);
constexpr uint32_t kArchitectureAt = offsetof(FilterCall, architecture);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint32_t kLowWord = 0, kHighWord = 4;
#else
constexpr uint32_t kLowWord = 4, kHighWord = 0;
#endif
constexpr uint32_t Argument(uint32_t index, uint32_t word) {
  return static_cast<uint32_t>(offsetof(FilterCall, arguments)) + 8 * index + word;
}

// The places a filter's jumps go to.
enum Label : uint8_t {
  kNext,  // the instruction that follows
  kAllow,
  kTrap,
  kKill,
  kOpenFlags,    // an open's flags, in the accumulator
  kOpenChecked,  // open: its flags, the second argument
  kOpenAtChecked,
  kSendToChecked,
  kWriteChecked,
  kDuplicateChecked,
  kSocketCallChecked,
  kCloneChecked,  // the supervisor's: a fork, not a thread or a namespace
  kKillChecked,
  kPrctlChecked,
  kLabelCount,
};

// A filter being written: its instructions, where each of its jumps goes,
// and where each label was placed.
struct Assembly {
  FilterInstruction* code;
  uint32_t count;
  uint8_t if_true[kServiceFilterRoom];
  uint8_t if_false[kServiceFilterRoom];
  uint32_t placed[kLabelCount];
};

void Emit(Assembly& a, uint16_t code, uint32_t k, Label if_true = kNext, Label if_false = kNext) {
  a.code[a.count] = {code, 0, 0, k};
  a.if_true[a.count] = if_true;
  a.if_false[a.count] = if_false;
  ++a.count;
}

void Place(Assembly& a, Label label) {
  a.placed[label] = a.count;
}

// Turns each jump's label into its distance.
void Link(Assembly& a) {
  for (uint32_t i = 0; i < a.count; ++i) {
    const auto distance = [&a, i](uint8_t label) {
      return label == kNext ? 0u : a.placed[label] - (i + 1);
    };
    if (a.code[i].code == kBpfJump) {
      a.code[i].k = distance(a.if_true[i]);
    } else {
      a.code[i].jump_true = static_cast<uint8_t>(distance(a.if_true[i]));
      a.code[i].jump_false = static_cast<uint8_t>(distance(a.if_false[i]));
    }
  }
}

// The calls that pass whatever their arguments, each for its reason.
const int32_t kPlainCalls[] = {
    SYS_epoll_pwait,  // the loop's wait
#if defined(SYS_recvfrom)
    SYS_recvfrom,  // a connection's bytes
#endif
#if defined(SYS_recv)
    SYS_recv,
#endif
#if defined(SYS_clock_gettime64)
    SYS_clock_gettime64,  // the clock's first read, and a read the vDSO hands on
#endif
#if defined(SYS_clock_gettime)
    SYS_clock_gettime,  // the same where the kernel lacks the 64-bit call
#elif defined(SYS_clock_gettime32)
    SYS_clock_gettime32,
#endif
    SYS_read,     // pelko.cfg, and standard input, which stands for the listener
    SYS_close,    // a request's files, and a connection that is done
    SYS_pread64,  // a block of the lines file
#if defined(SYS__llseek)
    SYS__llseek,  // the lines file's size, and standard input refusing a seek
#else
    SYS_lseek,
#endif
#if defined(SYS_send)
    SYS_send,  // the answers, on a socket already connected
#endif
    SYS_epoll_ctl,     // what the loop waits for
    SYS_accept4,       // a new connection
    SYS_gettid,        // a report's thread
    SYS_exit_group,    // the end
    SYS_rt_sigreturn,  // the return from the stop signals' handler
#if defined(SYS_sigreturn)
    SYS_sigreturn,  // the same, where the C library returns by the older call
#endif
};

#if defined(__i386__)
// The socket calls that the C library may make through socketcall, by the
// kernel's numbers for them: accept4, recvfrom, sendto, recv and send.
const uint32_t kSocketCalls[] = {18, 12, 11, 10, 9};
#endif

// The flags a fork's clone may carry: the signal its end sends, and the
// thread ids the C library has the kernel set and clear (CLONE_CHILD_SETTID,
// CLONE_CHILD_CLEARTID, CLONE_PARENT_SETTID).
constexpr uint32_t kForkCloneFlags = 0xFF | 0x01000000 | 0x00200000 | 0x00100000;

// What the supervisor of workers makes beside what they make, each for its
// reason; a worker it starts makes these too before it confines itself.
const int32_t kSupervisorCalls[] = {
#if defined(SYS_fork)
    SYS_fork,  // a worker
#endif
    SYS_wait4,  // the end of one
#if defined(SYS_rt_sigtimedwait_time64)
    SYS_rt_sigtimedwait_time64,  // the wait for a stop or a worker's end
#endif
    SYS_rt_sigtimedwait,
    SYS_rt_sigprocmask,  // the signals it waits for, and a worker's own
    SYS_rt_sigaction,    // a worker's signals and fault handler
    SYS_sigaltstack,     // and the handler's stack
    SYS_getpid,          // a worker's check that its supervisor is there
    SYS_getppid,
#if defined(SYS_set_robust_list)
    SYS_set_robust_list,  // the C library's start of a forked process
#endif
    SYS_epoll_create1,  // a worker's event queue
#if defined(SYS_prlimit64)
    SYS_prlimit64,  // the descriptor limit, raised
#endif
#if defined(SYS_ugetrlimit)
    SYS_ugetrlimit,
#endif
#if defined(SYS_getrlimit)
    SYS_getrlimit,
#endif
    SYS_setrlimit,
#if defined(SYS_lstat)
    SYS_lstat,  // the executable's path
#endif
#if defined(SYS_lstat64)
    SYS_lstat64,
#endif
#if defined(SYS_newfstatat)
    SYS_newfstatat,
#endif
#if defined(SYS_fstatat64)
    SYS_fstatat64,
#endif
#if defined(SYS_statx)
    SYS_statx,
#endif
#if defined(SYS_readlink)
    SYS_readlink,
#endif
    SYS_readlinkat,
    SYS_getcwd,
};

void EmitFilter(Assembly& a, bool supervising) {
  Emit(a, kBpfLoadWord, kArchitectureAt);
  Emit(a, kBpfJumpEqual, kArchitecture, kNext, kKill);
  Emit(a, kBpfLoadWord, kNumberAt);
#if defined(__x86_64__)
  // The x32 calls, which share the processor's kind.
  Emit(a, kBpfJumpAtLeast, 0x40000000u, kKill, kNext);
#endif
  // The calls whose arguments are looked at first: the kernel passes the
  // others on without running the filter, as their verdict never changes.
#if defined(SYS_open)
  Emit(a, kBpfJumpEqual, SYS_open, kOpenChecked, kNext);
#endif
  Emit(a, kBpfJumpEqual, SYS_openat, kOpenAtChecked, kNext);
#if defined(SYS_sendto)
  Emit(a, kBpfJumpEqual, SYS_sendto, kSendToChecked, kNext);
#endif
  Emit(a, kBpfJumpEqual, SYS_write, kWriteChecked, kNext);
#if defined(SYS_fcntl64)
  Emit(a, kBpfJumpEqual, SYS_fcntl64, kDuplicateChecked, kNext);
#else
  Emit(a, kBpfJumpEqual, SYS_fcntl, kDuplicateChecked, kNext);
#endif
#if defined(__i386__)
  Emit(a, kBpfJumpEqual, SYS_socketcall, kSocketCallChecked, kNext);
#endif
  for (const int32_t call : kPlainCalls)
    Emit(a, kBpfJumpEqual, static_cast<uint32_t>(call), kAllow, kNext);
  if (supervising) {
    Emit(a, kBpfJumpEqual, SYS_clone, kCloneChecked, kNext);
    Emit(a, kBpfJumpEqual, SYS_kill, kKillChecked, kNext);
    Emit(a, kBpfJumpEqual, SYS_prctl, kPrctlChecked, kNext);
    for (const int32_t call : kSupervisorCalls)
      Emit(a, kBpfJumpEqual, static_cast<uint32_t>(call), kAllow, kNext);
  }
  Emit(a, kBpfReturn, kVerdictTrap);

  // open(path, flags, mode) and openat(directory, path, flags, mode): a file
  // that exists, opened to read, or to read and write.
  Place(a, kOpenChecked);
  Emit(a, kBpfLoadWord, Argument(1, kLowWord));
  Emit(a, kBpfJump, 0, kOpenFlags);
  Place(a, kOpenAtChecked);
  Emit(a, kBpfLoadWord, Argument(2, kLowWord));
  Place(a, kOpenFlags);
  Emit(a, kBpfJumpAnyBit, ~kOpenFlagsAllowed, kTrap, kNext);
  Emit(a, kBpfAnd, O_ACCMODE);
  Emit(a, kBpfJumpEqual, O_WRONLY, kTrap, kNext);
  Emit(a, kBpfJumpEqual, O_ACCMODE, kTrap, kAllow);

  // sendto(socket, bytes, count, flags, address, length): an answer on a
  // connection, to no address of its own.
  Place(a, kSendToChecked);
  Emit(a, kBpfLoadWord, Argument(4, kLowWord));
  Emit(a, kBpfJumpEqual, 0, kNext, kTrap);
  Emit(a, kBpfLoadWord, Argument(4, kHighWord));
  Emit(a, kBpfJumpEqual, 0, kAllow, kTrap);

  // write(handle, bytes, count): a report, on standard error.
  Place(a, kWriteChecked);
  Emit(a, kBpfLoadWord, Argument(0, kLowWord));
  Emit(a, kBpfJumpEqual, static_cast<uint32_t>(kStdError), kAllow, kTrap);

  // fcntl(handle, F_DUPFD, lowest): a connection moved above the standard
  // handles, where one of them was closed; a worker's start also makes the
  // listener non-blocking.
  Place(a, kDuplicateChecked);
  Emit(a, kBpfLoadWord, Argument(1, kLowWord));
  if (supervising) {
    Emit(a, kBpfJumpEqual, F_GETFL, kAllow, kNext);
    Emit(a, kBpfJumpEqual, F_SETFL, kAllow, kNext);
  }
  Emit(a, kBpfJumpEqual, F_DUPFD, kAllow, kTrap);

#if defined(__i386__)
  Place(a, kSocketCallChecked);
  Emit(a, kBpfLoadWord, Argument(0, kLowWord));
  for (const uint32_t call : kSocketCalls) Emit(a, kBpfJumpEqual, call, kAllow, kNext);
  Emit(a, kBpfJump, 0, kTrap);
#endif

  if (supervising) {
    // clone(flags, ...): a copy of the process, as fork makes it, with the
    // thread ids the C library asks for; no thread, no shared memory, no
    // namespace.
    Place(a, kCloneChecked);
    Emit(a, kBpfLoadWord, Argument(0, kLowWord));
    Emit(a, kBpfJumpAnyBit, ~kForkCloneFlags, kTrap, kAllow);
    // kill(process, signal): to one process, a worker, never to a group or
    // to every process the user may signal.
    Place(a, kKillChecked);
    Emit(a, kBpfLoadWord, Argument(0, kLowWord));
    Emit(a, kBpfJumpAnyBit, 0x80000000u, kTrap, kNext);
    Emit(a, kBpfJumpEqual, 0, kTrap, kAllow);
    // prctl(option, ...): a worker asking for SIGTERM when its supervisor
    // ends, and confining itself.
    Place(a, kPrctlChecked);
    Emit(a, kBpfLoadWord, Argument(0, kLowWord));
    Emit(a, kBpfJumpEqual, PR_SET_PDEATHSIG, kAllow, kNext);
    Emit(a, kBpfJumpEqual, PR_SET_NO_NEW_PRIVS, kAllow, kNext);
    Emit(a, kBpfJumpEqual, PR_SET_SECCOMP, kAllow, kTrap);
  }

  // The verdicts, last: a filter jumps only forward.
  Place(a, kTrap);
  Emit(a, kBpfReturn, kVerdictTrap);
  Place(a, kAllow);
  Emit(a, kBpfReturn, kVerdictAllow);
  Place(a, kKill);
  Emit(a, kBpfReturn, kVerdictKill);
}

// What a refused call runs; set once, before the filter is.
RefusedCallHandler refused_call_handler;

void OnRefusedCall(int, siginfo_t* info, void*) {
  refused_call_handler(static_cast<uint32_t>(info->si_syscall),
                       reinterpret_cast<uintptr_t>(info->si_call_addr));
  _exit(255);  // should the handler return, as it must not
}

// The form the kernel takes a filter in.
struct FilterProgram {
  unsigned short length;
  const FilterInstruction* instructions;
};
constexpr int kFilterMode = 2;  // SECCOMP_MODE_FILTER

uint32_t Assemble(FilterInstruction* program, bool supervising) {
  Assembly a;
  a.code = program;
  a.count = 0;
  EmitFilter(a, supervising);
  Link(a);
  return a.count;
}

// Confines the process with the supervisor's filter or a worker's.
int32_t Confine(RefusedCallHandler refused, bool* turned_off, bool supervising) {
  const char* off = LinuxEnvironmentValue("KESTAVON_NO_SANDBOX");
  if (off != nullptr && strcmp(off, "1") == 0) {
    *turned_off = true;
    return 0;
  }
  FilterInstruction code[kServiceFilterRoom];
  const FilterProgram program = {static_cast<unsigned short>(Assemble(code, supervising)), code};
  // The handler runs on the fault handler's own stack, with every other
  // signal held back, and SIGSYS reaches it even where the parent left it
  // blocked.
  refused_call_handler = refused;
  sigset_t refusal;
  sigemptyset(&refusal);
  sigaddset(&refusal, SIGSYS);
  if (const int32_t action_code = SetAction(SIGSYS, reinterpret_cast<uintptr_t>(OnRefusedCall),
                                            SA_SIGINFO | SA_ONSTACK, true))
    return action_code;
  if (sigprocmask(SIG_UNBLOCK, &refusal, nullptr) != 0 ||
      prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, kFilterMode, &program, 0, 0) != 0)
    return errno;
  return 0;
}

}  // namespace

const uint32_t kFilterArchitecture = kArchitecture;

uint32_t BuildServiceFilter(FilterInstruction* program) {
  return Assemble(program, false);
}

uint32_t BuildSupervisorFilter(FilterInstruction* program) {
  return Assemble(program, true);
}

int32_t LinuxConfine(RefusedCallHandler refused, bool* turned_off) {
  return Confine(refused, turned_off, false);
}

int32_t LinuxConfineSupervisor(RefusedCallHandler refused, bool* turned_off) {
  return Confine(refused, turned_off, true);
}
