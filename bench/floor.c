/* The least a CGI response can cost with a C library: the page kestavon
   writes, six lines in six write calls, and nothing else (STEP 0, the
   default), built static once against musl and once against glibc to
   measure kestavon against. Then, step by step, the system calls kestavon
   makes for its work, to tell what each costs in wall time and page faults;
   STEP adds in turn:
   1 the executable's path: one lstat of the path the program was started
   by (the auxiliary vector's AT_EXECFN), which shows a regular file; 2 the
   configuration file opened, read and closed; 3 the lines file opened for
   reading and writing, its size taken, the page of it that holds its
   middle read into a page of data, and closed; 4 the fault handlers on their own stack
   (rt_sigaction itself, with a restorer of our own on x86-64, as kestavon sets them), the fault
   signals unblocked, SIGPIPE and SIGXFSZ ignored; 5 the seed from the
   clock_gettime system call and the test of standard input for a listening
   socket (getpeername). CONFIG_PATH and LINES_PATH name the files.
   TOUCH_PAGES (0 by default) pages of data written first measure what a
   page fault costs; UNTOUCHED_KIB KiB of data never touched, beyond the
   first page of data, what the kernel's mapping of such data costs. */
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "floor_page.h"

#ifndef STEP
#define STEP 0
#endif
#ifndef TOUCH_PAGES
#define TOUCH_PAGES 0
#endif

#define UNUSED __attribute__((unused)) /* below the steps that use them */
static UNUSED char block[4096] __attribute__((aligned(4096)));
/* Behind the C library's own small data, as kestavon keeps it. */
#if defined(__x86_64__)
#define UNTOUCHED __attribute__((section(".lbss")))
#else
#define UNTOUCHED
#endif
static UNUSED UNTOUCHED char fault_stack[64 * 1024];
#ifdef UNTOUCHED_KIB
__attribute__((used)) static UNTOUCHED char untouched[UNTOUCHED_KIB * 1024];
#endif

static UNUSED void OnFault(int signal, siginfo_t* info, void* context) {
  (void)signal, (void)info, (void)context;
}

#if STEP >= 4
#if defined(__x86_64__)
/* The kernel's form of a signal action, and the return from a handler. */
struct KernelAction {
  unsigned long handler, flags, restorer, mask;
};
void FloorSignalReturn(void);
__asm__(
    ".pushsection .text\n"
    "FloorSignalReturn:\n"
    "  movq $15, %rax\n"
    "  syscall\n"
    ".popsection\n");
static void SetAction(int signal, unsigned long handler, unsigned long flags) {
  const struct KernelAction action = {handler, flags | 0x04000000, (unsigned long)FloorSignalReturn,
                                      0};
  syscall(SYS_rt_sigaction, signal, &action, 0, 8);
}
#else
static void SetAction(int signal, unsigned long handler, unsigned long flags) {
  struct sigaction action = {.sa_handler = (void (*)(int))handler, .sa_flags = (int)flags};
  sigaction(signal, &action, 0);
}
#endif
#endif

#define WRITE_LINE(text) write(1, text, sizeof text - 1)

int main(void) {
#if TOUCH_PAGES > 0
  static char pages[TOUCH_PAGES][4096];
  for (int i = 0; i < TOUCH_PAGES; ++i) *(volatile char*)&pages[i][0] = 1;
#endif
#if STEP >= 4
  stack_t alternate = {.ss_sp = fault_stack, .ss_size = sizeof fault_stack};
  sigaltstack(&alternate, 0);
  SetAction(SIGSEGV, (unsigned long)OnFault, SA_SIGINFO | SA_ONSTACK);
  SetAction(SIGBUS, (unsigned long)OnFault, SA_SIGINFO | SA_ONSTACK);
  SetAction(SIGFPE, (unsigned long)OnFault, SA_SIGINFO | SA_ONSTACK);
  SetAction(SIGILL, (unsigned long)OnFault, SA_SIGINFO | SA_ONSTACK);
  sigset_t faults;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGBUS);
  sigaddset(&faults, SIGFPE);
  sigaddset(&faults, SIGILL);
  sigprocmask(SIG_UNBLOCK, &faults, 0);
  SetAction(SIGPIPE, (unsigned long)SIG_IGN, 0);
  SetAction(SIGXFSZ, (unsigned long)SIG_IGN, 0);
#endif
#if STEP >= 5
  {
    struct sockaddr_storage peer;
    socklen_t size = sizeof peer;
    getpeername(0, (struct sockaddr*)&peer, &size);
    struct timespec now;
    syscall(SYS_clock_gettime, CLOCK_BOOTTIME, &now);
  }
#endif
#if STEP >= 1
  {
    struct stat st;
    lstat((const char*)getauxval(AT_EXECFN), &st);
  }
#endif
#if STEP >= 2
  {
    const int fd = open(CONFIG_PATH, O_RDONLY | O_NOCTTY);
    read(fd, block, 128);
    close(fd);
  }
#endif
  WRITE_LINE(PAGE_LINE1);
  WRITE_LINE(PAGE_LINE2);
  WRITE_LINE(PAGE_LINE3);
#if STEP >= 3
  {
    const int fd = open(LINES_PATH, O_RDWR | O_NOCTTY);
    const off_t size = lseek(fd, 0, SEEK_END);
    pread(fd, block, sizeof block, size / 2 / 4096 * 4096);
    close(fd);
  }
#endif
  WRITE_LINE(PAGE_LINE4);
  WRITE_LINE(PAGE_LINE5);
  WRITE_LINE(PAGE_LINE6);
  return 0;
}
