/* The least a CGI response can cost with a C library: the page kestavon
   writes, six lines in six write calls, and nothing else (STEP 0, the
   default), built static once against musl and once against glibc to
   measure kestavon against. Then, step by step, the system calls kestavon
   makes for its work, to tell what each costs in wall time; STEP adds in
   turn:
   1 the executable's path: one lstat of the path the program was started
   by (the auxiliary vector's AT_EXECFN), which shows a regular file; 2 the
   configuration file opened, looked at, read and closed; 3 the lines file
   opened for reading and writing, its size taken, one block read and
   closed; 4 the fault handlers on their own stack, the fault signals
   unblocked, SIGPIPE and SIGXFSZ ignored. CONFIG_PATH and LINES_PATH name
   the files. */
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_page.h"

#ifndef STEP
#define STEP 0
#endif

#define UNUSED __attribute__((unused)) /* below the steps that use them */
static UNUSED char block[4096];
static UNUSED char fault_stack[64 * 1024];

static UNUSED void OnFault(int signal, siginfo_t* info, void* context) {
  (void)signal, (void)info, (void)context;
}

#define WRITE_LINE(text) write(1, text, sizeof text - 1)

int main(void) {
#if STEP >= 4
  stack_t alternate = {.ss_sp = fault_stack, .ss_size = sizeof fault_stack};
  sigaltstack(&alternate, 0);
  struct sigaction action = {.sa_sigaction = OnFault, .sa_flags = SA_SIGINFO | SA_ONSTACK};
  sigaction(SIGSEGV, &action, 0);
  sigaction(SIGBUS, &action, 0);
  sigaction(SIGFPE, &action, 0);
  sigaction(SIGILL, &action, 0);
  sigset_t faults;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGBUS);
  sigaddset(&faults, SIGFPE);
  sigaddset(&faults, SIGILL);
  sigprocmask(SIG_UNBLOCK, &faults, 0);
  struct sigaction ignore = {.sa_handler = SIG_IGN};
  sigaction(SIGPIPE, &ignore, 0);
  sigaction(SIGXFSZ, &ignore, 0);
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
    struct stat st;
    fstat(fd, &st);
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
    lseek(fd, size / 2 > 2048 ? size / 2 - 2048 : 0, SEEK_SET);
    read(fd, block, sizeof block);
    close(fd);
  }
#endif
  WRITE_LINE(PAGE_LINE4);
  WRITE_LINE(PAGE_LINE5);
  WRITE_LINE(PAGE_LINE6);
  return 0;
}
