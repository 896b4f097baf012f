/* The least a CGI response can cost at all: the floors' six lines in six
   write system calls and an exit_group, with no C library (no start-up code,
   no TLS, no stack protector), in one segment; bench/run gives the flags.
   x86-64 and AArch64. */
#include "floor_page.h"

#if defined(__x86_64__)
enum { kWrite = 1, kExitGroup = 231 }; /* system call numbers */

static long Call3(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c)
                   : "rcx", "r11", "memory");
  return result;
}
#elif defined(__aarch64__)
enum { kWrite = 64, kExitGroup = 94 }; /* system call numbers */

static long Call3(long number, long a, long b, long c) {
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
  return x0;
}
#else
#error "the no-libc floor knows the system calls of x86-64 and AArch64 only"
#endif

#define WRITE_LINE(text) Call3(kWrite, 1, (long)text, sizeof text - 1);

/* The entry point the kernel jumps to; it never returns. */
__attribute__((noreturn)) void _start(void) {
  PAGE_LINES(WRITE_LINE)
  Call3(kExitGroup, 0, 0, 0);
  __builtin_unreachable();
}
