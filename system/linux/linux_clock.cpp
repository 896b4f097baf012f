// The clock on Linux: the milliseconds since the system started.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "system/linux/linux_layer.h"

namespace {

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

// The low 32 bits of a clock's time in milliseconds.
uint32_t Milliseconds(int64_t seconds, int64_t nanoseconds) {
  return static_cast<uint32_t>(static_cast<uint64_t>(seconds) * 1000u +
                               static_cast<uint64_t>(nanoseconds) / 1000000u);
}

// Whether the process has read the clock before: only one that serves
// requests (FastCGI) reads it again. Global, since the clock is the
// process's own.
bool clock_read;

}  // namespace

uint32_t LinuxMillisecondCount() {
  // The first read, a CGI run's only one, is the system call itself, not the
  // vDSO, whose first use costs two page faults for the same value. Every
  // later read goes through the C library to the vDSO, which answers without
  // a system call; so does the first where the kernel lacks the call.
  KernelTime now;
  if (!clock_read) {
    clock_read = true;
    if (syscall(kClockCall, CLOCK_BOOTTIME, &now) == 0)
      return Milliseconds(now.seconds, now.nanoseconds);
  }
  struct timespec library;
  if (clock_gettime(CLOCK_BOOTTIME, &library) != 0) clock_gettime(CLOCK_MONOTONIC, &library);
  return Milliseconds(library.tv_sec, library.tv_nsec);
}
