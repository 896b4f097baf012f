/*
 * Checks the seccomp filters without installing them, by running their instructions in a small
 * interpreter on calls made up for the purpose. Compile-time checks first tie the hand-written
 * layouts and constants to the kernel's headers, so that the interpreter and the kernel read the
 * same program. Each test then builds a filter through `Filter`, describes calls with `Call`, and
 * compares the result of `Verdict` with the one expected. One list of needed calls serves both
 * filters: the service's must pass it and trap the other numbers tried, the supervisor's must pass
 * it along with the calls of a worker's start.
 */
#include "system/linux/system_linux_filter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

// The kernel's forms as its own headers give them.
static_assert(sizeof(FilterInstruction) == sizeof(sock_filter));
static_assert(offsetof(FilterInstruction, k) == offsetof(sock_filter, k));
// Both are 64 bytes: 4 for the number, 4 for the architecture, 8 for the instruction pointer and
// 48 for the six arguments. The filter loads by byte offset, so a shifted field would make it
// judge the wrong value without any error.
static_assert(sizeof(FilterCall) == sizeof(seccomp_data));
static_assert(offsetof(FilterCall, architecture) == offsetof(seccomp_data, arch));
// Arguments start at byte 16, so on a little-endian processor the low word of the second argument,
// where `open` has its flags, is loaded from byte 24.
static_assert(offsetof(FilterCall, arguments) == offsetof(seccomp_data, args));
static_assert(kBpfLoadWord == (BPF_LD | BPF_W | BPF_ABS));
static_assert(kBpfAnd == (BPF_ALU | BPF_AND | BPF_K));
static_assert(kBpfJump == (BPF_JMP | BPF_JA));
static_assert(kBpfJumpEqual == (BPF_JMP | BPF_JEQ | BPF_K));
static_assert(kBpfJumpAtLeast == (BPF_JMP | BPF_JGE | BPF_K));
static_assert(kBpfJumpAnyBit == (BPF_JMP | BPF_JSET | BPF_K));
static_assert(kBpfReturn == (BPF_RET | BPF_K));
static_assert(kVerdictKill == SECCOMP_RET_KILL_PROCESS);
static_assert(kVerdictTrap == SECCOMP_RET_TRAP);
static_assert(kVerdictAllow == SECCOMP_RET_ALLOW);

namespace {

#if defined(__x86_64__)
constexpr uint32_t kOwnArchitecture = AUDIT_ARCH_X86_64;
constexpr uint32_t kOtherArchitecture = AUDIT_ARCH_I386;  // int 0x80 from a 64-bit process
#elif defined(__aarch64__)
constexpr uint32_t kOwnArchitecture = AUDIT_ARCH_AARCH64;
constexpr uint32_t kOtherArchitecture = AUDIT_ARCH_ARM;
#elif defined(__arm__)
constexpr uint32_t kOwnArchitecture = AUDIT_ARCH_ARM;
constexpr uint32_t kOtherArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr uint32_t kOwnArchitecture = AUDIT_ARCH_I386;
constexpr uint32_t kOtherArchitecture = AUDIT_ARCH_X86_64;
#endif

#if defined(SYS_fcntl64)
// The filter compares with just one of the two numbers, chosen by the same condition; the cases
// must use that one, as the other would be trapped whatever its arguments.
constexpr long kFcntl = SYS_fcntl64;
#else
constexpr long kFcntl = SYS_fcntl;
#endif

// Runs `program` on `call` as the kernel would: the verdict it returns.
uint32_t Verdict(const std::vector<FilterInstruction>& program, const FilterCall& call) {
  const auto* data = reinterpret_cast<const uint8_t*>(&call);
  uint32_t accumulator = 0;
  // Distances count from the instruction after the jump, and the loop's own increment supplies
  // that step: a jump at 10 with distance 3 lands on 14.
  for (size_t pc = 0; pc < program.size(); ++pc) {
    const FilterInstruction& i = program[pc];
    bool taken;
    switch (i.code) {
      case kBpfLoadWord:
        // The kernel accepts only aligned loads of whole words inside the call's data, so the last
        // offset that fits is 60.
        EXPECT_EQ(i.k % 4, 0u);
        EXPECT_LE(i.k + 4, sizeof call);
        std::memcpy(&accumulator, data + i.k, 4);
        continue;
      case kBpfAnd:
        accumulator &= i.k;
        continue;
      case kBpfJump:
        // The unconditional jump takes its distance from the 32-bit `k`; the conditional ones
        // below have only the 8-bit fields.
        pc += i.k;
        continue;
      case kBpfReturn:
        return i.k;
      case kBpfJumpEqual:
        taken = accumulator == i.k;
        break;
      case kBpfJumpAtLeast:
        // The comparison is unsigned, as in the kernel, so a number with its top bit set counts as
        // large, not as negative.
        taken = accumulator >= i.k;
        break;
      case kBpfJumpAnyBit:
        taken = (accumulator & i.k) != 0;
        break;
      default:
        ADD_FAILURE() << "instruction " << pc << " of code " << i.code;
        // Zero equals none of the three verdicts the filters return, so the caller's comparison
        // fails too.
        return 0;
    }
    pc += taken ? i.jump_true : i.jump_false;
  }
  // The kernel refuses to load a program that does not end in a return, so getting here means a
  // jump went too far or the last return is gone.
  ADD_FAILURE() << "the filter ran past its end";
  return 0;
}

std::vector<FilterInstruction> Filter(uint32_t (*build)(FilterInstruction*)) {
  std::vector<FilterInstruction> program(kServiceFilterRoom);
  const uint32_t count = build(program.data());
  EXPECT_LE(count, kServiceFilterRoom);
  // Cuts off the unused room, so that the interpreter's end is the filter's real end.
  program.resize(count);
  return program;
}

std::vector<FilterInstruction> ServiceFilter() {
  return Filter(BuildServiceFilter);
}

// Arguments left out stay zero, which matters for the calls whose arguments are examined: a
// `write` without any names handle 0 and is trapped. At most six may be given, the size of the
// array.
FilterCall Call(long number, std::vector<uint64_t> arguments = {}) {
  FilterCall call = {};
  call.number = static_cast<int32_t>(number);
  call.architecture = kOwnArchitecture;
  for (size_t i = 0; i < arguments.size(); ++i) call.arguments[i] = arguments[i];
  return call;
}

// The calls a responder that serves makes on this processor, each for its
// reason, with arguments of the kind it gives; the loop's own are those
// the kept-alive request's trace shows, under the names of each processor
// and C library.
struct NeededCall {
  long number;
  // Left empty where the filter passes the call whatever its arguments.
  std::vector<uint64_t> arguments;
};
// The filter compares numbers and never follows a pointer, so 0x1000 will do for any address here.
const std::vector<NeededCall> kNeededCalls = {
    {SYS_epoll_pwait, {}},  // the wait
    {SYS_epoll_ctl, {}},    // and what it waits for
    {SYS_accept4, {}},      // a connection
#if defined(SYS_recvfrom)
    {SYS_recvfrom, {}},  // its bytes
#endif
#if defined(SYS_recv)
    {SYS_recv, {}},
#endif
#if defined(SYS_sendto)
    {SYS_sendto, {5, 0x1000, 100, MSG_NOSIGNAL, 0, 0}},  // the answer
#endif
#if defined(SYS_send)
    {SYS_send, {}},
#endif
    {SYS_clock_gettime, {}},  // the clock's first read; the vDSO's fallback
#if defined(SYS_clock_gettime64)
    {SYS_clock_gettime64, {}},
#endif
#if defined(SYS_open)
    {SYS_open, {0x1000, O_RDONLY | O_NOCTTY}},  // pelko.cfg
    {SYS_open, {0x1000, O_RDWR | O_NOCTTY}},    // the lines file
#endif
    {SYS_openat, {static_cast<uint64_t>(AT_FDCWD), 0x1000, O_RDONLY | O_NOCTTY}},
    {SYS_openat, {static_cast<uint64_t>(AT_FDCWD), 0x1000, O_RDWR | O_NOCTTY}},
    {SYS_read, {}},  // pelko.cfg
#if defined(SYS__llseek)
    {SYS__llseek, {}},  // the lines file's size
#else
    {SYS_lseek, {}},
#endif
    {SYS_pread64, {}},             // its block around the draw
    {SYS_close, {}},               // each file, and a connection
    {kFcntl, {0, F_DUPFD, 3}},     // a connection that took a standard handle's place
    {SYS_write, {2, 0x1000, 80}},  // a report
    {SYS_gettid, {}},              // its thread
    {SYS_exit_group, {}},          // the end
    {SYS_rt_sigreturn, {}},        // back from the stop signals' handler
#if defined(SYS_sigreturn)
    {SYS_sigreturn, {}},
#endif
#if defined(__i386__)
    {SYS_socketcall, {18}},  // accept4,
    {SYS_socketcall, {12}},  // recvfrom,
    {SYS_socketcall, {11}},  // sendto,
    {SYS_socketcall, {10}},  // recv
    {SYS_socketcall, {9}},   // and send, where the C library takes this way
#endif
};

TEST(ServiceFilter, PassesWhatServingNeedsAndTrapsEveryOtherCall) {
  const std::vector<FilterInstruction> program = ServiceFilter();
  std::set<long> needed;
  for (const NeededCall& c : kNeededCalls) {
    EXPECT_EQ(Verdict(program, Call(c.number, c.arguments)), kVerdictAllow) << c.number;
    // Calls listed twice, such as `openat` to read and to read and write, collapse into one
    // number.
    needed.insert(c.number);
  }
  // Every other number of the processor's calls, the ARM private ones too.
  std::vector<long> others;
  for (long n = 0; n < 1100; ++n) others.push_back(n);
  for (long n = 0xF0000; n < 0xF0010; ++n) others.push_back(n);
  for (const long n : others) {
    // A needed number is skipped even if only some of its arguments pass; its refused forms are
    // tried in the test of arguments below.
    if (needed.count(n) == 0) {
      EXPECT_EQ(Verdict(program, Call(n)), kVerdictTrap) << n;
    }
  }
}

TEST(ServiceFilter, AnotherProcessorsCallEndsTheProcess) {
  const std::vector<FilterInstruction> program = ServiceFilter();
  FilterCall call = Call(SYS_read);
  // The number alone would pass, so only the architecture can cause the kill. It has to be looked
  // at before the number, because the same number means different calls on different processors.
  call.architecture = kOtherArchitecture;
  EXPECT_EQ(Verdict(program, call), kVerdictKill);
#if defined(__x86_64__)
  // An x32 call, which the processor's kind does not tell apart.
  EXPECT_EQ(Verdict(program, Call(SYS_read | 0x40000000)), kVerdictKill);
#endif
}

TEST(ServiceFilter, LooksAtTheArgumentsOfOpenWriteSendAndFcntl) {
  const std::vector<FilterInstruction> program = ServiceFilter();
  const uint64_t here = static_cast<uint64_t>(AT_FDCWD);
  struct Case {
    std::string what;
    FilterCall call;
    uint32_t verdict;
  };
  // Creating, truncating or appending sets a bit outside the allowed mask and is trapped at the
  // first check. `O_WRONLY` lies inside the mask, since the mask holds all of `O_ACCMODE`, and is
  // caught only by the comparison that follows. The high word of the flags is ignored because the
  // kernel takes them as an `int`.
  std::vector<Case> cases = {
      {"openat, to read", Call(SYS_openat, {here, 1, O_RDONLY}), kVerdictAllow},
      {"openat, closed on exec", Call(SYS_openat, {here, 1, O_RDWR | O_CLOEXEC}), kVerdictAllow},
      {"openat, flags' high word", Call(SYS_openat, {here, 1, 0xFFFFFFFF00000000u}), kVerdictAllow},
      {"openat, to create", Call(SYS_openat, {here, 1, O_RDWR | O_CREAT, 0600}), kVerdictTrap},
      {"openat, to truncate", Call(SYS_openat, {here, 1, O_RDWR | O_TRUNC}), kVerdictTrap},
      {"openat, to write only", Call(SYS_openat, {here, 1, O_WRONLY}), kVerdictTrap},
      {"openat, access mode 3", Call(SYS_openat, {here, 1, O_ACCMODE}), kVerdictTrap},
      {"openat, to append", Call(SYS_openat, {here, 1, O_RDWR | O_APPEND}), kVerdictTrap},
      {"openat, a temporary file", Call(SYS_openat, {here, 1, O_RDWR | O_TMPFILE}), kVerdictTrap},
      {"openat, exclusive", Call(SYS_openat, {here, 1, O_RDONLY | O_EXCL}), kVerdictTrap},
      {"write, standard error", Call(SYS_write, {2, 1, 1}), kVerdictAllow},
      {"write, standard output", Call(SYS_write, {1, 1, 1}), kVerdictTrap},
      {"write, a file", Call(SYS_write, {5, 1, 1}), kVerdictTrap},
      {"fcntl, F_DUPFD_CLOEXEC", Call(kFcntl, {5, F_DUPFD_CLOEXEC, 3}), kVerdictTrap},
      {"fcntl, F_SETFL", Call(kFcntl, {5, F_SETFL, O_NONBLOCK}), kVerdictTrap},
  };
#if defined(SYS_open)
  // `open` has its flags one argument earlier than `openat`; after loading them both go through
  // the same checks, so these cases mainly prove the right argument is loaded.
  cases.push_back({"open, to create", Call(SYS_open, {1, O_RDWR | O_CREAT, 0600}), kVerdictTrap});
  cases.push_back({"open, to truncate", Call(SYS_open, {1, O_RDWR | O_TRUNC}), kVerdictTrap});
  cases.push_back({"open, to write only", Call(SYS_open, {1, O_WRONLY}), kVerdictTrap});
#endif
#if defined(SYS_sendto)
  cases.push_back({"sendto, an address", Call(SYS_sendto, {5, 1, 1, 0, 0x1000, 16}), kVerdictTrap});
  // The low word of this address is 0 and the high word is 1: a filter that compared only the low
  // word would take it for no address and let it pass.
  cases.push_back({"sendto, an address above 4 GiB", Call(SYS_sendto, {5, 1, 1, 0, 1ull << 32, 16}),
                   kVerdictTrap});
#endif
#if defined(__i386__)
  cases.push_back({"socketcall, socket", Call(SYS_socketcall, {1}), kVerdictTrap});
  cases.push_back({"socketcall, connect", Call(SYS_socketcall, {3}), kVerdictTrap});
  cases.push_back({"socketcall, bind", Call(SYS_socketcall, {2}), kVerdictTrap});
#endif
  for (const Case& c : cases) EXPECT_EQ(Verdict(program, c.call), c.verdict) << c.what;
}

// A worker's start, between its fork and its own filter, and what the
// supervisor makes: calls a worker's filter refuses.
TEST(SupervisorFilter, PassesAWorkersCallsAndForksWaitsAndSignalsButNoExecOrSocket) {
  const std::vector<FilterInstruction> program = Filter(BuildSupervisorFilter);
  const std::vector<FilterInstruction> worker = ServiceFilter();
  // A forked worker inherits the supervisor's filter, and of several filters the kernel applies
  // the strictest verdict. A call missing here would therefore be trapped in the worker even where
  // its own filter allows it.
  for (const NeededCall& c : kNeededCalls)
    EXPECT_EQ(Verdict(program, Call(c.number, c.arguments)), kVerdictAllow) << c.number;
  // With `SIGCHLD` as 17 this is 0x01200011, which has no bit outside the filter's fork mask of
  // 0x013000FF.
  constexpr uint64_t kForkFlags = 0x01000000 | 0x00200000 | SIGCHLD;  // glibc's fork
  std::vector<NeededCall> supervising = {
      {SYS_clone, {SIGCHLD}},  // musl's fork, where there is no fork call
      {SYS_clone, {kForkFlags}},
      {SYS_wait4, {static_cast<uint64_t>(-1), 0x1000, WNOHANG, 0}},
      {SYS_rt_sigtimedwait, {}},
      {SYS_rt_sigprocmask, {}},
      {SYS_rt_sigaction, {}},
      {SYS_kill, {4242, SIGTERM}},
      {SYS_kill, {4242, SIGKILL}},
      {SYS_getpid, {}},
      {SYS_getppid, {}},
      {SYS_prctl, {PR_SET_PDEATHSIG, SIGTERM}},
      {SYS_prctl, {PR_SET_NO_NEW_PRIVS, 1}},
      {SYS_prctl, {PR_SET_SECCOMP, 2}},
      {kFcntl, {3, F_GETFL}},
      {kFcntl, {3, F_SETFL, O_NONBLOCK}},
      {SYS_epoll_create1, {0}},
      {SYS_sigaltstack, {}},
      {SYS_getcwd, {}},
  };
#if defined(SYS_fork)
  supervising.push_back({SYS_fork, {}});
#endif
  for (const NeededCall& c : supervising) {
    EXPECT_EQ(Verdict(program, Call(c.number, c.arguments)), kVerdictAllow) << c.number;
    // The same call must fail under the service's filter, which shows that a worker loses these
    // calls once it has confined itself.
    EXPECT_EQ(Verdict(worker, Call(c.number, c.arguments)), kVerdictTrap) << c.number;
  }
  const uint64_t here = static_cast<uint64_t>(AT_FDCWD);
  // The thread's flags leave 0x00010100 outside the fork mask, so that clone is trapped. For
  // `kill`, -1 and -4242 have the sign bit set in their low word and stop at the bit test, while 0
  // gets past it and is caught by the comparison with zero.
  std::vector<NeededCall> refused = {
      {SYS_execve, {}},
      {SYS_execveat, {}},
      {SYS_ptrace, {}},
      {SYS_clone, {0x00010000 | 0x00000100 | SIGCHLD}},  // a thread: CLONE_THREAD, CLONE_VM
      {SYS_clone, {0x10000000 | SIGCHLD}},               // CLONE_NEWUSER
      {SYS_clone, {0x00004000 | 0x00000100 | SIGCHLD}},  // vfork's CLONE_VFORK, CLONE_VM
      {SYS_kill, {static_cast<uint64_t>(-1), SIGKILL}},  // every process it may signal
      {SYS_kill, {0, SIGTERM}},                          // its own group
      {SYS_kill, {static_cast<uint64_t>(-4242), SIGTERM}},
      {SYS_prctl, {PR_SET_DUMPABLE, 1}},
      {SYS_prctl, {PR_SET_PTRACER, static_cast<uint64_t>(-1)}},
      {SYS_openat, {here, 1, O_RDWR | O_CREAT, 0600}},
      {SYS_write, {1, 1, 1}},
      {SYS_unlinkat, {}},
      {kFcntl, {3, F_SETOWN, 1}},
  };
#if defined(SYS_clone3)
  // `clone3` passes its flags in a structure in memory, which a filter cannot read, so no form of
  // it can be told apart as a plain fork.
  refused.push_back({SYS_clone3, {}});
#endif
#if defined(SYS_socket)
  refused.push_back({SYS_socket, {}});
  refused.push_back({SYS_connect, {}});
  refused.push_back({SYS_bind, {}});
  refused.push_back({SYS_listen, {}});
#endif
#if defined(SYS_vfork)
  // `vfork` has a number of its own, so allowing `fork` does not let it through.
  refused.push_back({SYS_vfork, {}});
#endif
#if defined(__i386__)
  refused.push_back({SYS_socketcall, {1}});  // socket
  refused.push_back({SYS_socketcall, {3}});  // connect
  refused.push_back({SYS_socketcall, {6}});  // getsockname
#endif
  for (const NeededCall& c : refused)
    EXPECT_EQ(Verdict(program, Call(c.number, c.arguments)), kVerdictTrap) << c.number;
  FilterCall other = Call(SYS_read);
  // The supervisor's wider list must not weaken the architecture check, which still comes before
  // any number is compared.
  other.architecture = kOtherArchitecture;
  EXPECT_EQ(Verdict(program, other), kVerdictKill);
}

}  // namespace
