// The system services on Linux, over POSIX calls. Error codes are errno
// values, unchanged.
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "runtime/system.h"

extern "C" const char __executable_start[];  // the first byte the linker placed

namespace {

// Opens `path` with `flags`, on a handle above the standard ones.
int32_t OpenHandle(const char* path, uint32_t length, int flags, int* handle) {
  if (strlen(path) != length) return ENOENT;  // no file's name holds a NUL
  int fd;
  do fd = open(path, flags | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  if (fd <= kStdError) {
    // A standard handle that was closed at start stays closed: a file of ours
    // in its place would receive what is meant for it.
    const int moved = fcntl(fd, F_DUPFD, kStdError + 1);
    const int32_t code = errno;
    close(fd);
    if (moved < 0) return code;
    fd = moved;
  }
  *handle = fd;
  return 0;
}

int32_t LinuxOpen(const char* path, uint32_t length, OpenMode mode, int32_t* handle) {
  // Nothing needs closing on exec: a run starts no other program.
  int fd;
  int32_t code = OpenHandle(path, length, mode == OpenMode::kReadOnly ? O_RDONLY : O_RDWR, &fd);
  if (code != 0) return code;
  if (mode == OpenMode::kReadOnly) {
    // A directory opens for reading on Linux; refuse it as a write-mode open
    // would be refused.
    struct stat st;
    code = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (code != 0) {
      close(fd);
      return code;
    }
  }
  *handle = fd;
  return 0;
}

int32_t LinuxRead(int32_t handle, void* buffer, uint32_t count, uint32_t* got) {
  ssize_t n;
  do n = read(handle, buffer, count);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *got = static_cast<uint32_t>(n);
  return 0;
}

int32_t LinuxOpenAndRead(const char* path, uint32_t length, int32_t* handle, void* buffer,
                         uint32_t count, uint32_t* got, int32_t* read_code) {
  int fd;
  const int32_t code = OpenHandle(path, length, O_RDONLY, &fd);
  if (code != 0) return code;
  // The read refuses a directory, which opens for reading on Linux: its
  // EISDIR is the open's, as a write-mode open's would be, and no fstat is
  // needed to tell. Any other kind of file reads as it would after Open.
  *read_code = LinuxRead(fd, buffer, count, got);
  if (*read_code == EISDIR) {
    close(fd);
    return EISDIR;
  }
  *handle = fd;
  return 0;
}

int32_t LinuxReadAt(int32_t handle, int64_t position, void* buffer, uint32_t count, uint32_t* got) {
  ssize_t n;
  do n = pread(handle, buffer, count, static_cast<off_t>(position));
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *got = static_cast<uint32_t>(n);
  return 0;
}

int32_t LinuxSeek(int32_t handle, int64_t distance, SeekFrom from, int64_t* position) {
  const int whence = from == SeekFrom::kStart ? SEEK_SET
                     : from == SeekFrom::kEnd ? SEEK_END
                                              : SEEK_CUR;
  const off_t at = lseek(handle, static_cast<off_t>(distance), whence);
  if (at < 0) return errno;
  *position = at;
  return 0;
}

int32_t LinuxClose(int32_t handle) {
  return close(handle) == 0 || errno == EINTR ? 0 : errno;
}

int32_t LinuxWrite(int32_t handle, const void* bytes, uint32_t count) {
  const char* at = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t n = write(handle, at, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    at += n;
    count -= static_cast<uint32_t>(n);
  }
  return 0;
}

uint32_t CopyText(char* to, uint32_t capacity, uint32_t at, const char* text) {
  const size_t n = strlen(text);
  if (at + n + 1 > capacity) return 0;
  memcpy(to + at, text, n + 1);
  return at + static_cast<uint32_t>(n);
}

// Leaves `path` in `buffer`, made absolute against the current directory,
// which the program never changes; returns its length, 0 when it does not
// fit or the current directory is unknown.
uint32_t AbsolutePath(const char* path, char* buffer, uint32_t capacity) {
  if (*path == '/') return CopyText(buffer, capacity, 0, path);
  if (getcwd(buffer, capacity) == nullptr) return 0;
  uint32_t at = static_cast<uint32_t>(strlen(buffer));
  if (buffer[at - 1] != '/') at = CopyText(buffer, capacity, at, "/");
  return at == 0 ? 0 : CopyText(buffer, capacity, at, path);
}

// The symbolic links a resolution follows at most, as the kernel does.
constexpr int kMostLinks = 40;

// Variables a request does not touch lie behind all others (x86-64 places
// its section for large data last), so that the pages a request touches lie
// together and fewer of them are faulted in.
#if defined(__x86_64__)
#define UNTOUCHED_DATA [[gnu::section(".lbss")]]
#else
#define UNTOUCHED_DATA
#endif

// The rest of the path a resolution has still to walk, and the target of a
// link met on the way. Global to keep the stack as small as the rest of the
// run needs; touched only when /proc is missing.
UNTOUCHED_DATA char unresolved[kPathCapacity];
UNTOUCHED_DATA char link_target[kPathCapacity];

// Needs an absolute path in `unresolved`. Leaves in `buffer` the path of the
// file it names, every symbolic link followed and every "." and ".." taken
// away, and returns its length; returns 0 when a component is missing or not
// a directory, links nest too deeply, or the result does not fit.
uint32_t ResolvePath(char* buffer, uint32_t capacity) {
  uint32_t length = 0;  // of the resolved part in `buffer`; 0 for the root
  uint32_t at = 0;      // where the unresolved part goes on
  int links = 0;
  for (;;) {
    while (unresolved[at] == '/') ++at;
    if (unresolved[at] == '\0') break;
    uint32_t end = at;
    while (unresolved[end] != '/' && unresolved[end] != '\0') ++end;
    const uint32_t n = end - at;
    const char* name = unresolved + at;
    at = end;
    if (n == 1 && name[0] == '.') continue;
    if (n == 2 && name[0] == '.' && name[1] == '.') {
      while (length > 0 && buffer[length - 1] != '/') --length;
      if (length > 0) --length;
      continue;
    }
    const uint32_t parent = length;
    if (length + 1 + n + 1 > capacity) return 0;
    buffer[length] = '/';
    memcpy(buffer + length + 1, name, n);
    length += 1 + n;
    buffer[length] = '\0';
    struct stat st;
    if (lstat(buffer, &st) != 0) return 0;
    if (S_ISLNK(st.st_mode)) {
      // The link's target takes its place at the front of what is left, and
      // a relative target goes on from the link's own directory.
      if (++links > kMostLinks) return 0;
      const ssize_t got = readlink(buffer, link_target, sizeof link_target);
      if (got <= 0) return 0;
      const size_t target = static_cast<size_t>(got);
      const size_t left = strlen(unresolved + at);
      if (target + left + 1 > sizeof link_target) return 0;
      memcpy(link_target + target, unresolved + at, left + 1);
      memcpy(unresolved, link_target, target + left + 1);
      at = 0;
      length = link_target[0] == '/' ? 0 : parent;
    } else if (!S_ISDIR(st.st_mode) && unresolved[at] != '\0') {
      return 0;  // a file where a directory must be
    }
  }
  if (length == 0) buffer[length++] = '/';
  buffer[length] = '\0';
  return length;
}

uint32_t LinuxExecutablePath(char* buffer, uint32_t capacity) {
  if (capacity < 2) return 0;
  // The path the program was started by names the loaded file through the
  // same directories whenever its last component is the file itself, not a
  // link to it: its directory is then the file's, whatever links lie before.
  const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (started == nullptr || *started == '\0') started = nullptr;
  struct stat st;
  if (started != nullptr && lstat(started, &st) == 0 && S_ISREG(st.st_mode))
    return AbsolutePath(started, buffer, capacity);
  // A link, or a descriptor's path from fexecve or execveat.
  const ssize_t n = readlink("/proc/self/exe", buffer, capacity - 1);
  if (n > 0 && static_cast<uint32_t>(n) < capacity - 1) {
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
  }
  // Without /proc (a chroot, for one): the started path, resolved to the
  // file itself.
  if (started == nullptr || AbsolutePath(started, unresolved, sizeof unresolved) == 0) return 0;
  return ResolvePath(buffer, capacity);
}

// The kernel's own clock call and the time value it fills: two 64-bit
// fields on every processor (a 32-bit one has a call of its own for them).
#if defined(SYS_clock_gettime64)
constexpr long kClockCall = SYS_clock_gettime64;
#else
constexpr long kClockCall = SYS_clock_gettime;
#endif
struct KernelTime {
  int64_t seconds;
  int64_t nanoseconds;
};

uint32_t LinuxMillisecondCount() {
  // The system call itself, not the vDSO, whose first use costs the run two
  // page faults for the same value; the C library's call where the kernel
  // lacks it.
  KernelTime now;
  uint64_t ms;
  if (syscall(kClockCall, CLOCK_BOOTTIME, &now) == 0) {
    ms = static_cast<uint64_t>(now.seconds) * 1000u +
         static_cast<uint64_t>(now.nanoseconds) / 1000000u;
  } else {
    struct timespec library;
    if (clock_gettime(CLOCK_BOOTTIME, &library) != 0) clock_gettime(CLOCK_MONOTONIC, &library);
    ms = static_cast<uint64_t>(library.tv_sec) * 1000u +
         static_cast<uint64_t>(library.tv_nsec) / 1000000u;
  }
  return static_cast<uint32_t>(ms);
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

FaultHandler fault_handler;
// The handler runs here, so a stack overflow is caught.
UNTOUCHED_DATA alignas(16) char fault_stack[64 * 1024];

void InstructionAndStack(void* context, uintptr_t* ip, uintptr_t* sp) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  *ip = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  *sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  *ip = static_cast<uintptr_t>(uc->uc_mcontext.pc);
  *sp = static_cast<uintptr_t>(uc->uc_mcontext.sp);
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

// Makes `handler` (or SIG_IGN, SIG_DFL) the action of `signal`, no signal
// blocked while it runs.
void SetAction(int signal, uintptr_t handler, unsigned long flags) {
  const KernelAction action = {handler, flags | kRestorerGiven,
                               reinterpret_cast<uintptr_t>(KestavonSignalReturn), 0};
  syscall(SYS_rt_sigaction, signal, &action, nullptr, sizeof action.mask);
}
#else
// Elsewhere the C library's call, whatever it adds.
void SetAction(int signal, uintptr_t handler, unsigned long flags) {
  struct sigaction action = {};
  if ((flags & SA_SIGINFO) != 0)
    action.sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t*, void*)>(handler);
  else
    action.sa_handler = reinterpret_cast<void (*)(int)>(handler);
  action.sa_flags = static_cast<int>(flags);
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}
#endif

uintptr_t Disposition(void (*disposition)(int)) {
  return reinterpret_cast<uintptr_t>(disposition);
}

void OnFault(int signal, siginfo_t* info, void* context) {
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

void LinuxWatchFaults(FaultHandler handler) {
  fault_handler = handler;
  stack_t alternate = {};
  alternate.ss_sp = fault_stack;
  alternate.ss_size = sizeof fault_stack;
  sigaltstack(&alternate, nullptr);
  sigset_t faults;
  sigemptyset(&faults);
  for (int signal : kFaultSignals) {
    SetAction(signal, reinterpret_cast<uintptr_t>(OnFault), SA_SIGINFO | SA_ONSTACK);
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

[[noreturn]] void LinuxExit(int32_t status) {
  // An exit status has 8 bits: a code that does not fit must still not read
  // as success.
  _exit(status >= 0 && status <= 255 ? status : 255);
}

}  // namespace

const SystemLayer kPlatformSystem = {
    .path_separators = "/",
    .Open = LinuxOpen,
    .OpenAndRead = LinuxOpenAndRead,
    .Read = LinuxRead,
    .ReadAt = LinuxReadAt,
    .Seek = LinuxSeek,
    .Close = LinuxClose,
    .Write = LinuxWrite,
    .ExecutablePath = LinuxExecutablePath,
    .MillisecondCount = LinuxMillisecondCount,
    .ThreadId = LinuxThreadId,
    .CodeLocation = LinuxCodeLocation,
    .WatchFaults = LinuxWatchFaults,
    .Exit = LinuxExit,
};
