// The system services on Linux, over POSIX calls. Error codes are errno
// values, unchanged.
#include <arpa/inet.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "runtime/compiler.h"
#include "system/linux/system_linux_filter.h"
#include "system/system.h"

extern "C" const char __executable_start[];  // the first byte the linker placed

namespace {

// Moves a new handle that took the place of a standard one above them,
// closing that place again: a standard handle that was closed at start stays
// closed, as a file or connection of ours in its place would receive what is
// meant for it. Leaves the handle in *fd; returns 0 or the system's code.
int32_t AboveStandardHandles(int* fd) {
  if (*fd > kStdError) return 0;
  const int moved = fcntl(*fd, F_DUPFD, kStdError + 1);
  const int32_t code = errno;
  close(*fd);
  if (moved < 0) return code;
  *fd = moved;
  return 0;
}

// Opens `path` with `flags`, on a handle above the standard ones. Nothing
// asks for closing on exec, which would cost the C library a system call
// more: neither the program nor its FastCGI loop starts another program,
// and the tool, which does, closes in the child every handle it does not
// hand on.
int32_t OpenHandle(const char* path, uint32_t length, int flags, int* handle) {
  if (strlen(path) != length) return ENOENT;  // no file's name holds a NUL
  int fd;
  do fd = open(path, flags | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  if (const int32_t code = AboveStandardHandles(&fd)) return code;
  *handle = fd;
  return 0;
}

int32_t LinuxOpen(const char* path, uint32_t length, OpenMode mode, int32_t* handle) {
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

// The rest of the path a resolution has still to walk, and the target of a
// link met on the way. Global to keep the stack as small as the rest of the
// run needs; touched only when /proc is missing.
KESTAVON_UNTOUCHED_DATA char unresolved[kPathCapacity];
KESTAVON_UNTOUCHED_DATA char link_target[kPathCapacity];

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

#if defined(__arm__)
// A 32-bit ARM processor without a divide instruction divides in the
// compiler's helpers, which call one of these on a zero divisor (the C
// library's own raise SIGFPE as if sent from outside): the program ends
// with the fault's report, as where the processor traps. The address is
// the helper's return into the division.
[[noreturn]] void DividedByZero(uintptr_t address) {
  if (fault_handler != nullptr) fault_handler(kFaultIntegerDivideByZero, 0, address);
  signal(SIGFPE, SIG_DFL);
  raise(SIGFPE);
  _exit(128 + SIGFPE);
}
#endif

[[noreturn]] void LinuxExit(int32_t status) {
  // An exit status has 8 bits: a code that does not fit must still not read
  // as success.
  _exit(status >= 0 && status <= 255 ? status : 255);
}

// Serving FastCGI.

// The descriptor socket activation passes first.
constexpr int kFirstActivatedHandle = 3;

// The value of the environment's variable `name`, or null: as getenv, but
// with the first byte compared before the rest, since every CGI run asks
// and a CGI environment holds dozens of variables, none of them this one.
const char* EnvironmentValue(const char* name) {
  const size_t length = strlen(name);
  for (char** at = environ; at != nullptr && *at != nullptr; ++at)
    if ((*at)[0] == name[0] && strncmp(*at, name, length) == 0 && (*at)[length] == '=')
      return *at + length + 1;
  return nullptr;
}

// A decimal number of the environment's; -1 when the text is none.
long EnvironmentNumber(const char* name) {
  const char* text = EnvironmentValue(name);
  if (text == nullptr || *text < '0' || *text > '9') return -1;
  char* end;
  const long n = strtol(text, &end, 10);
  return *end == '\0' ? n : -1;
}

// Whether `handle` is a socket that listens.
bool Listening(int handle) {
  int listening = 0;
  socklen_t length = sizeof listening;
  return getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0;
}

int32_t LinuxServiceListener() {
  // Under CGI, standard input is a pipe, a file or /dev/null, and this one
  // call fails with ENOTSOCK; a connected socket has a peer.
  struct sockaddr_storage peer;
  socklen_t size = sizeof peer;
  if (getpeername(kStdInput, reinterpret_cast<struct sockaddr*>(&peer), &size) != 0 &&
      errno == ENOTCONN)
    return Listening(kStdInput) ? kStdInput : -1;
  // Socket activation names the process it is for, an id no request can
  // know in advance; without LISTEN_PID nothing more is asked.
  if (EnvironmentValue("LISTEN_PID") == nullptr) return -1;
  if (EnvironmentNumber("LISTEN_PID") != static_cast<long>(getpid())) return -1;
  if (EnvironmentNumber("LISTEN_FDS") < 1) return -1;
  return Listening(kFirstActivatedHandle) ? kFirstActivatedHandle : -1;
}

// Making a listening socket.

// The connections that may wait to be taken; the kernel holds it to
// net.core.somaxconn.
constexpr int kBacklog = 4096;

// A decimal number of at most `most`, without sign or leading zero; -1 when
// the text is none.
long DecimalOf(const char* text, size_t length, long most) {
  if (length == 0 || (length > 1 && text[0] == '0')) return -1;
  long n = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
    if (n > most) return -1;
  }
  return n;
}

// Leaves in *address the TCP address of HOST:PORT or [IPv6]:PORT, both
// numeric, and its size in *size; false when the text is no such address.
bool TcpAddressOf(const char* text, struct sockaddr_storage* address, socklen_t* size) {
  const char* colon = strrchr(text, ':');
  if (colon == nullptr) return false;
  const long port = DecimalOf(colon + 1, strlen(colon + 1), 65535);
  if (port < 1) return false;
  char host[INET6_ADDRSTRLEN];
  const char* start = text;
  size_t length = static_cast<size_t>(colon - text);
  const bool bracketed = length >= 2 && text[0] == '[' && text[length - 1] == ']';
  if (bracketed) {
    ++start;
    length -= 2;
  }
  if (length == 0 || length >= sizeof host) return false;
  memcpy(host, start, length);
  host[length] = '\0';
  memset(address, 0, sizeof *address);
  if (bracketed) {
    auto* six = reinterpret_cast<struct sockaddr_in6*>(address);
    if (inet_pton(AF_INET6, host, &six->sin6_addr) != 1) return false;
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(static_cast<uint16_t>(port));
    *size = sizeof *six;
  } else {
    auto* four = reinterpret_cast<struct sockaddr_in*>(address);
    if (inet_pton(AF_INET, host, &four->sin_addr) != 1) return false;
    four->sin_family = AF_INET;
    four->sin_port = htons(static_cast<uint16_t>(port));
    *size = sizeof *four;
  }
  return true;
}

// The id of the user named `name`; false when there is none.
bool UserNamed(const char* name, id_t* id) {
  const struct passwd* user = getpwnam(name);
  if (user == nullptr) return false;
  *id = user->pw_uid;
  return true;
}

// The id of the group named `name`; false when there is none.
bool GroupNamed(const char* name, id_t* id) {
  const struct group* group = getgrnam(name);
  if (group == nullptr) return false;
  *id = group->gr_gid;
  return true;
}

// A user's or group's id from its number, or from its name through
// `named`; false when neither.
bool IdOf(const char* text, size_t length, bool (*named)(const char*, id_t*), id_t* id) {
  char name[256];
  if (length == 0 || length >= sizeof name) return false;
  const long n = DecimalOf(text, length, 0x7FFFFFFE);
  if (n >= 0) {
    *id = static_cast<id_t>(n);
    return true;
  }
  memcpy(name, text, length);
  name[length] = '\0';
  return named(name, id);
}

// The ids USER, USER:GROUP or :GROUP names, -1 for the one it leaves as it
// is; false when it names a user or group that does not exist.
bool OwnerOf(const char* text, uid_t* user, gid_t* group) {
  *user = static_cast<uid_t>(-1);
  *group = static_cast<gid_t>(-1);
  if (text == nullptr) return true;
  const char* colon = strchr(text, ':');
  const size_t user_length = colon == nullptr ? strlen(text) : static_cast<size_t>(colon - text);
  if (user_length > 0 && !IdOf(text, user_length, UserNamed, user)) return false;
  if (colon != nullptr && !IdOf(colon + 1, strlen(colon + 1), GroupNamed, group)) return false;
  return user_length > 0 || colon != nullptr;
}

// Whether a socket lies at the path with nothing listening on it: one that
// a process which ended left behind.
bool AbandonedSocket(const struct sockaddr_un& address) {
  struct stat st;
  if (lstat(address.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
  if (probe < 0) return false;
  const bool refused =
      connect(probe, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0 &&
      errno == ECONNREFUSED;
  close(probe);
  return refused;
}

// Binds `fd` to the Unix socket's path with `mode` (or the umask's) and
// gives it to its owner; a socket left there by an ended process gives way.
int32_t BindUnixSocket(int fd, const struct sockaddr_un& address, int32_t mode, uid_t user,
                       gid_t group) {
  const auto* name = reinterpret_cast<const struct sockaddr*>(&address);
  // The mode is the socket's from its first moment, as bind makes it.
  const mode_t umask_before = mode >= 0 ? umask(static_cast<mode_t>(0777 & ~mode)) : 0;
  int bound = bind(fd, name, sizeof address);
  if (bound != 0 && errno == EADDRINUSE && AbandonedSocket(address) &&
      unlink(address.sun_path) == 0)
    bound = bind(fd, name, sizeof address);
  const int32_t code = bound == 0 ? 0 : errno;
  if (mode >= 0) umask(umask_before);
  if (code != 0) return code;
  if ((user != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
      lchown(address.sun_path, user, group) != 0) {
    const int32_t refused = errno;
    unlink(address.sun_path);
    return refused;
  }
  return 0;
}

int32_t LinuxListen(const ListenRequest* request, int32_t* listener) {
  struct sockaddr_storage tcp;
  socklen_t tcp_size = 0;
  struct sockaddr_un local = {};
  const bool is_local = strchr(request->address, '/') != nullptr;
  uid_t user = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  if (is_local) {
    const size_t length = strlen(request->address);
    if (length >= sizeof local.sun_path) return kBadAddress;
    local.sun_family = AF_UNIX;
    memcpy(local.sun_path, request->address, length + 1);
    if (!OwnerOf(request->owner, &user, &group)) return kBadOwner;
  } else if (!TcpAddressOf(request->address, &tcp, &tcp_size)) {
    return kBadAddress;
  }
  int fd = socket(is_local ? AF_UNIX : tcp.ss_family, SOCK_STREAM, 0);
  if (fd < 0) return errno;
  if (const int32_t code = AboveStandardHandles(&fd)) return code;
  int32_t code;
  if (is_local) {
    code = BindUnixSocket(fd, local, request->mode, user, group);
  } else {
    // A restarted process takes its port again while the last one's
    // connections linger.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    code = bind(fd, reinterpret_cast<const struct sockaddr*>(&tcp), tcp_size) == 0 ? 0 : errno;
  }
  if (code == 0 && listen(fd, kBacklog) != 0) {
    code = errno;
    if (is_local) unlink(local.sun_path);
  }
  if (code != 0) {
    close(fd);
    return code;
  }
  *listener = fd;
  return 0;
}

// The handles the process keeps beside its connections: the standard ones,
// the listener, the event queue and the files a request opens, with room.
constexpr rlim_t kHandlesBesideConnections = 16;

// The service's state: the event queue, the stop a signal asked for, the
// signal mask a wait takes, and the addresses FCGI_WEB_SERVER_ADDRS lists.
// Global: the service's operations and the signal handler share it; behind
// the data a CGI run touches, which never touches it.
constexpr int kMostServerAddresses = 32;
struct ServerAddress {
  int family;
  unsigned char bytes[16];
};
struct ServiceState {
  int event_queue;
  volatile sig_atomic_t stop_asked;
  sigset_t waiting_mask;
  bool addresses_listed;  // FCGI_WEB_SERVER_ADDRS is set: only its addresses connect
  int address_count;
  ServerAddress addresses[kMostServerAddresses];
};
KESTAVON_UNTOUCHED_DATA ServiceState service;

// The first stop signal asks for a stop; a second ends the process at
// once, with the status a shell gives an end by that signal.
void OnStopSignal(int signal) {
  if (service.stop_asked != 0) _exit(128 + signal);
  service.stop_asked = 1;
}

// Reads FCGI_WEB_SERVER_ADDRS, a list of addresses split by commas.
void ReadServerAddresses() {
  const char* list = getenv("FCGI_WEB_SERVER_ADDRS");
  if (list == nullptr) return;
  service.addresses_listed = true;
  while (*list != '\0') {
    while (*list == ',' || *list == ' ') ++list;
    char text[INET6_ADDRSTRLEN];
    size_t n = 0;
    while (list[n] != '\0' && list[n] != ',' && list[n] != ' ') ++n;
    if (n > 0 && n < sizeof text && service.address_count < kMostServerAddresses) {
      memcpy(text, list, n);
      text[n] = '\0';
      ServerAddress& a = service.addresses[service.address_count];
      if (inet_pton(AF_INET, text, a.bytes) == 1) {
        a.family = AF_INET;
        ++service.address_count;
      } else if (inet_pton(AF_INET6, text, a.bytes) == 1) {
        a.family = AF_INET6;
        ++service.address_count;
      }
    }
    list += n;
  }
}

// Whether a peer of a TCP listener may connect: any when no list was given,
// else one the list names (an IPv4 address also as IPv6 maps it).
bool PeerAllowed(const struct sockaddr_storage& peer) {
  if (!service.addresses_listed) return true;
  int family = peer.ss_family;
  const unsigned char* bytes;
  if (family == AF_INET) {
    bytes = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const struct sockaddr_in*>(&peer)->sin_addr);
  } else if (family == AF_INET6) {
    bytes = reinterpret_cast<const struct sockaddr_in6*>(&peer)->sin6_addr.s6_addr;
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (memcmp(bytes, kMapped, sizeof kMapped) == 0) {
      family = AF_INET;
      bytes += sizeof kMapped;
    }
  } else {
    return true;  // not TCP: the list does not apply
  }
  for (int i = 0; i < service.address_count; ++i) {
    const ServerAddress& a = service.addresses[i];
    if (a.family == family && memcmp(a.bytes, bytes, family == AF_INET ? 4 : 16) == 0) return true;
  }
  return false;
}

int32_t LinuxReadyService(int32_t listener, uint32_t most, uint32_t* connections) {
  const int flags = fcntl(listener, F_GETFL);
  if (flags < 0 || fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  service.event_queue = epoll_create1(0);
  if (service.event_queue < 0) return errno;
  struct sockaddr_storage own;
  socklen_t size = sizeof own;
  if (getsockname(listener, reinterpret_cast<struct sockaddr*>(&own), &size) == 0 &&
      (own.ss_family == AF_INET || own.ss_family == AF_INET6))
    ReadServerAddresses();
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
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  sigprocmask(SIG_BLOCK, &stops, &service.waiting_mask);
  sigdelset(&service.waiting_mask, SIGTERM);
  sigdelset(&service.waiting_mask, SIGHUP);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // SIGQUIT ends the process at once, whatever it is doing, though the
  // parent left it ignored.
  SetAction(SIGQUIT, Disposition(SIG_DFL), 0);
  *connections = room < most ? static_cast<uint32_t>(room) : most;
  return 0;
}

int32_t LinuxAccept(int32_t listener, int32_t* handle) {
  for (;;) {
    struct sockaddr_storage peer;
    socklen_t size = sizeof peer;
    int fd = accept4(listener, reinterpret_cast<struct sockaddr*>(&peer), &size, SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        *handle = -1;
        return 0;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return errno;
    }
    if (!PeerAllowed(peer)) {
      close(fd);
      continue;
    }
    if (const int32_t code = AboveStandardHandles(&fd)) return code;
    *handle = fd;
    return 0;
  }
}

int32_t LinuxReceive(int32_t handle, void* buffer, uint32_t count, uint32_t* got) {
  for (;;) {
    const ssize_t n = recv(handle, buffer, count, 0);
    if (n >= 0) {
      *got = static_cast<uint32_t>(n);
      return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *got = kNothingYet;
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int32_t LinuxSend(int32_t handle, const void* bytes, uint32_t count, uint32_t* sent) {
  for (;;) {
    const ssize_t n = send(handle, bytes, count, MSG_NOSIGNAL);
    if (n >= 0) {
      *sent = static_cast<uint32_t>(n);
      return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *sent = 0;
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int32_t LinuxWatch(int32_t handle, uint32_t token, uint8_t events, bool first) {
  struct epoll_event event = {};
  event.data.u32 = token;
  if (events & kEventReadable) event.events |= EPOLLIN;
  if (events & kEventWritable) event.events |= EPOLLOUT;
  // Of several processes on one listener, one is woken for a connection.
  if (events & kEventShared) event.events |= EPOLLEXCLUSIVE;
  const int op = events == 0 ? EPOLL_CTL_DEL : first ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  return epoll_ctl(service.event_queue, op, handle, &event) == 0 ? 0 : errno;
}

// The most handles one wait reports.
constexpr uint32_t kMostEvents = 64;

uint32_t LinuxWaitForEvents(ReadyHandle* ready, uint32_t capacity, int32_t timeout, bool* stop) {
  struct epoll_event events[kMostEvents];
  const int most = static_cast<int>(capacity < kMostEvents ? capacity : kMostEvents);
  int n = epoll_pwait(service.event_queue, events, most, timeout, &service.waiting_mask);
  if (n < 0) n = 0;  // a signal, or a queue that cannot be waited on
  for (int i = 0; i < n; ++i) {
    ready[i].token = events[i].data.u32;
    ready[i].events = 0;
    // The peer's end and an error are for a receive or a send to find.
    if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ready[i].events |= kEventReadable;
    if (events[i].events & (EPOLLOUT | EPOLLERR)) ready[i].events |= kEventWritable;
  }
  *stop = service.stop_asked != 0;
  return static_cast<uint32_t>(n);
}

// Workers.

// The supervisor's signals: the mask it was started with, which a worker
// takes back, and the signals its wait takes. Global: set when it is made
// ready, used by every later start and wait.
struct SupervisorSignals {
  sigset_t before;
  sigset_t waited;
};
KESTAVON_UNTOUCHED_DATA SupervisorSignals supervisor;

uint32_t LinuxProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<uint32_t>(count) : 1;
}

int32_t LinuxReadySupervisor() {
  // The stop signals and the workers' ends are taken by sigtimedwait, so
  // they stay blocked; a SIGCHLD that a parent left ignored would reap the
  // workers unseen.
  sigemptyset(&supervisor.waited);
  sigaddset(&supervisor.waited, SIGTERM);
  sigaddset(&supervisor.waited, SIGHUP);
  sigaddset(&supervisor.waited, SIGQUIT);
  sigaddset(&supervisor.waited, SIGCHLD);
  if (sigprocmask(SIG_BLOCK, &supervisor.waited, &supervisor.before) != 0) return errno;
  SetAction(SIGCHLD, Disposition(SIG_DFL), 0);
  return 0;
}

int32_t LinuxStartWorker(int32_t* worker) {
  const pid_t supervisor_id = getpid();
  const pid_t child = fork();
  if (child < 0) return errno;
  if (child > 0) {
    *worker = child;
    return 0;
  }
  // A worker is asked to stop when its supervisor ends, however it ends,
  // and takes back the signals the supervisor blocked for its wait.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != supervisor_id) _exit(0);  // the supervisor ended already
  sigprocmask(SIG_SETMASK, &supervisor.before, nullptr);
  *worker = 0;
  return 0;
}

void LinuxWaitForWorkers(int32_t timeout, WorkerEvent* event) {
  *event = WorkerEvent{-1, 0, 0};
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended > 0) {
      event->worker = ended;
      event->status =
          WIFSIGNALED(status) ? kWorkerSignalled + WTERMSIG(status) : WEXITSTATUS(status);
      return;
    }
    struct timespec limit = {timeout / 1000, (timeout % 1000) * 1000000L};
    siginfo_t info;
    const int got = sigtimedwait(&supervisor.waited, &info, timeout < 0 ? nullptr : &limit);
    if (got == SIGCHLD || (got < 0 && errno == EINTR)) continue;
    if (got == SIGTERM || got == SIGHUP) event->stop = 1;
    if (got == SIGQUIT) event->stop = 2;
    return;  // a stop, or the time is over
  }
}

int32_t LinuxStopWorker(int32_t worker, bool at_once) {
  return kill(worker, at_once ? SIGKILL : SIGTERM) == 0 ? 0 : errno;
}

}  // namespace

#if defined(__arm__)
extern "C" int __aeabi_idiv0(int) {
  DividedByZero(KESTAVON_RETURN_ADDRESS());
}
extern "C" long long __aeabi_ldiv0(long long) {
  DividedByZero(KESTAVON_RETURN_ADDRESS());
}
#endif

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
    .no_room_code = ENOBUFS,
    .ServiceListener = LinuxServiceListener,
    .Listen = LinuxListen,
    .ReadyService = LinuxReadyService,
    .Accept = LinuxAccept,
    .Receive = LinuxReceive,
    .Send = LinuxSend,
    .Watch = LinuxWatch,
    .WaitForEvents = LinuxWaitForEvents,
    .ProcessorCount = LinuxProcessorCount,
    .ReadySupervisor = LinuxReadySupervisor,
    .StartWorker = LinuxStartWorker,
    .WaitForWorkers = LinuxWaitForWorkers,
    .StopWorker = LinuxStopWorker,
    .Confine = LinuxConfine,
    .ConfineSupervisor = LinuxConfineSupervisor,
};
