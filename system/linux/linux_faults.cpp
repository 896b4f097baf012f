// Processor faults on Linux, and the actions of signals: the fault handler
// on a stack of its own, each fault's code, the signal return an action
// needs on x86-64 and the division hooks of 32-bit ARM; with the report's
// thread and code location.
#include <elf.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "runtime/compiler.h"
#include "system/linux/linux_layer.h"

extern "C" const char __executable_start[];  // the first byte the linker placed

namespace {

// The handler the program watches its faults with, or null. Global: the
// signal handler has no argument of ours.
FaultHandler fault_handler;
// The handler runs here, so a stack overflow is caught.
KESTAVON_UNTOUCHED_DATA alignas(16) char fault_stack[64 * 1024];

void InstructionAndStack(void* context, uintptr_t* ip, uintptr_t* sp) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  *ip = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  *sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  *ip = static_cast<uintptr_t>(uc->uc_mcontext.pc);
  *sp = static_cast<uintptr_t>(uc->uc_mcontext.sp);
#elif defined(__arm__)
  *ip = static_cast<uintptr_t>(uc->uc_mcontext.arm_pc);
  *sp = static_cast<uintptr_t>(uc->uc_mcontext.arm_sp);
#elif defined(__i386__)
  *ip = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
  *sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_ESP]);
#else
#error "no instruction pointer for this processor"
#endif
}

uint32_t FaultCode(int signal, const siginfo_t* info, uintptr_t sp) {
  switch (signal) {
    case SIGSEGV: {
      // A fault just around the stack pointer is the stack running into its guard.
      const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
      const uintptr_t reach = 64 * 1024;
      if (at + reach >= sp && at <= sp + reach) return kFaultUnableToGrowStack;
      return kFaultAccessViolation;
    }
    case SIGBUS:
      return kFaultAccessViolation;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV:
          return kFaultIntegerDivideByZero;
        case FPE_INTOVF:
          return kFaultIntegerOverflow;
        case FPE_FLTDIV:
          return kFaultFloatDivideByZero;
        case FPE_FLTOVF:
          return kFaultFloatOverflow;
        case FPE_FLTUND:
          return kFaultFloatUnderflow;
        case FPE_FLTRES:
          return kFaultFloatInexactResult;
        case FPE_FLTINV:
          return kFaultFloatInvalidOperation;
        case FPE_FLTSUB:
          return kFaultArrayBoundsExceeded;
        default:  // a floating-point fault of no kind the system names
          return kFaultFloatInvalidOperation;
      }
    default:  // SIGILL
      return info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG
                 ? kFaultPrivilegedInstruction
                 : kFaultIllegalInstruction;
  }
}

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

#if defined(__x86_64__)
// The kernel's own form of a signal action on x86-64, and the return from a
// handler that it needs named there. The C library's sigaction would also
// unblock its own signals with one more system call on its first use.
struct KernelAction {
  uintptr_t handler;
  unsigned long flags;
  uintptr_t restorer;
  uint64_t mask;
};
constexpr unsigned long kRestorerGiven = 0x04000000;  // SA_RESTORER
extern "C" void KestavonSignalReturn();
asm(".pushsection .text\n"
    ".type KestavonSignalReturn, @function\n"
    "KestavonSignalReturn:\n"
    "  movq $15, %rax\n"  // rt_sigreturn
    "  syscall\n"
    ".size KestavonSignalReturn, . - KestavonSignalReturn\n"
    ".popsection\n");
#endif

}  // namespace

#if defined(__x86_64__)
int32_t SetAction(int signal, uintptr_t handler, unsigned long flags, bool block_others) {
  const KernelAction action = {handler, flags | kRestorerGiven,
                               reinterpret_cast<uintptr_t>(KestavonSignalReturn),
                               block_others ? ~uint64_t{0} : 0};
  return syscall(SYS_rt_sigaction, signal, &action, nullptr, sizeof action.mask) == 0 ? 0 : errno;
}
#else
// Elsewhere the C library's call, whatever it adds.
int32_t SetAction(int signal, uintptr_t handler, unsigned long flags, bool block_others) {
  struct sigaction action = {};
  if ((flags & SA_SIGINFO) != 0)
    action.sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t*, void*)>(handler);
  else
    action.sa_handler = reinterpret_cast<void (*)(int)>(handler);
  action.sa_flags = static_cast<int>(flags);
  if (block_others)
    sigfillset(&action.sa_mask);
  else
    sigemptyset(&action.sa_mask);
  return sigaction(signal, &action, nullptr) == 0 ? 0 : errno;
}
#endif

uintptr_t Disposition(void (*disposition)(int)) {
  return reinterpret_cast<uintptr_t>(disposition);
}

namespace {

void OnProcessorFault(int signal, siginfo_t* info, void* context) {
  // Only a fault of the program's own instructions is its business; the same
  // signal sent by another process keeps the system's default action.
  if (info->si_code > 0 && fault_handler != nullptr) {
    uintptr_t ip, sp;
    InstructionAndStack(context, &ip, &sp);
    fault_handler(FaultCode(signal, info, sp), 0, ip);
  }
  SetAction(signal, Disposition(SIG_DFL), 0);
  if (info->si_code <= 0) raise(signal);  // delivered once this handler returns
  // A fault of the program's own instruction happens again on return, now
  // with the default action.
}

}  // namespace

void LinuxWatchFaults(FaultHandler handler) {
  fault_handler = handler;
  stack_t alternate = {};
  alternate.ss_sp = fault_stack;
  alternate.ss_size = sizeof fault_stack;
  sigaltstack(&alternate, nullptr);
  sigset_t faults;
  sigemptyset(&faults);
  for (int signal : kFaultSignals) {
    SetAction(signal, reinterpret_cast<uintptr_t>(OnProcessorFault), SA_SIGINFO | SA_ONSTACK);
    sigaddset(&faults, signal);
  }
  // A parent may pass these on blocked (exec keeps the mask), and a blocked
  // fault kills the process with no report.
  sigprocmask(SIG_UNBLOCK, &faults, nullptr);
  // A write to a pipe without a reader, or to a file at the file size limit,
  // fails with EPIPE or EFBIG instead of ending the process.
  SetAction(SIGPIPE, Disposition(SIG_IGN), 0);
  SetAction(SIGXFSZ, Disposition(SIG_IGN), 0);
}

uint32_t LinuxThreadId() {
  return static_cast<uint32_t>(syscall(SYS_gettid));
}

uint32_t LinuxCodeLocation(uintptr_t address) {
  // A position-independent executable's symbols count from its load base;
  // a fixed one's are the addresses themselves.
  uintptr_t base = 0;
#if UINTPTR_MAX > 0xFFFFFFFFu
  using ElfHeader = Elf64_Ehdr;
#else
  using ElfHeader = Elf32_Ehdr;
#endif
  const auto* header = reinterpret_cast<const ElfHeader*>(__executable_start);
  if (memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_type == ET_DYN)
    base = reinterpret_cast<uintptr_t>(__executable_start);
  const uint32_t location = static_cast<uint32_t>(address - base);
  return location != 0 ? location : 0xFFFFFFFFu;
}

#if defined(__arm__)
// A 32-bit ARM processor without a divide instruction divides in the
// compiler's helpers, which call one of these on a zero divisor (the C
// library's own raise SIGFPE as if sent from outside): the program ends
// with the fault's report, as where the processor traps. The address is
// the helper's return into the division. They stand here, in a file every
// link takes, since nothing of the program's calls them and a library's
// member that defines only them would be left out for the compiler's own.
namespace {

[[noreturn]] void DividedByZero(uintptr_t address) {
  if (fault_handler != nullptr) fault_handler(kFaultIntegerDivideByZero, 0, address);
  SetAction(SIGFPE, Disposition(SIG_DFL), 0);
  raise(SIGFPE);
  _exit(128 + SIGFPE);
}

}  // namespace

extern "C" int __aeabi_idiv0(int) {
  DividedByZero(KESTAVON_RETURN_ADDRESS());
}
extern "C" long long __aeabi_ldiv0(long long) {
  DividedByZero(KESTAVON_RETURN_ADDRESS());
}
#endif
