/* Runs whole processes taking turns, so that a change in the machine's load
   falls on all of them alike, and prints one line per run: the command's
   name, a tab and the value (for the wall time, a tab and the run's page
   faults after it). Each round runs every command once, starting
   one command further on than the round before; a command named NAME/K runs
   in every K-th round only (a slow one, among fast ones). Standard output
   goes to /dev/null; a run that does not exit with status 0 stops the timer.

   spawn_timer [--warmup W] ROUNDS COMMAND [, COMMAND]...
     the value is the run's wall time in µs, from before posix_spawn to the
     end of wait4, and its page faults are the child's minor and major
     faults as wait4 gives them. W rounds first, not printed (commands with
     K > 1 run in the first of them only).
   spawn_timer --peak-rss ROUNDS COMMAND [, COMMAND]...
     the value is the program's own peak resident set in KiB: VmHWM of
     /proc/PID/status, read while the child is stopped at its exit (ptrace's
     exit event), after the exec: what the spawner's process held before the
     exec is not counted, as it is in getrusage's ru_maxrss.
   COMMAND: NAME[/K] PROGRAM [ARGUMENT]... (PROGRAM a path; no shell). */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

struct Command {
  const char* name;
  int every;   /* runs in rounds r with r % every == 0 */
  char** argv; /* PROGRAM [ARGUMENT]..., ended by NULL */
};

enum { kMaxCommands = 32 };

static void Fail(const char* what, const char* name) {
  fprintf(stderr, "spawn_timer: %s: %s\n", name, what);
  exit(1);
}

static double Microseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

/* Splits argv[first..argc) at the "," arguments into commands; replaces
   each "," by NULL to end the command before it. Returns their number. */
static int ParseCommands(int first, int argc, char** argv, struct Command* commands) {
  int n = 0;
  for (int i = first; i < argc; ++i) {
    if (n == kMaxCommands) Fail("too many commands", argv[i]);
    if (i + 1 >= argc || strcmp(argv[i + 1], ",") == 0)
      Fail("a command without a program", argv[i]);
    char* slash = strchr(argv[i], '/');
    commands[n].every = slash ? atoi(slash + 1) : 1;
    if (commands[n].every < 1) Fail("K must be at least 1", argv[i]);
    if (slash) *slash = '\0';
    commands[n].name = argv[i];
    commands[n].argv = argv + i + 1;
    while (i < argc && strcmp(argv[i], ",") != 0) ++i;
    if (i < argc) argv[i] = NULL;
    ++n;
  }
  return n;
}

/* One run; returns its wall time in µs and leaves its page faults in *faults. */
static double TimedRun(const struct Command* command, const posix_spawn_file_actions_t* actions,
                       long* faults) {
  pid_t pid;
  int status;
  struct rusage usage;
  const double start = Microseconds();
  if (posix_spawn(&pid, command->argv[0], actions, NULL, command->argv, environ) != 0 ||
      wait4(pid, &status, 0, &usage) != pid)
    Fail("cannot be run", command->name);
  const double elapsed = Microseconds() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("failed", command->name);
  *faults = usage.ru_minflt + usage.ru_majflt;
  return elapsed;
}

/* VmHWM of a stopped process, in KiB; -1 when the file has no such line. */
static long PeakResidentKib(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* status = fopen(path, "r");
  long kib = -1;
  if (status == NULL) return -1;
  while (fgets(line, sizeof line, status))
    if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, NULL, 10);
  fclose(status);
  return kib;
}

/* One run traced from its exec to its exit; returns its VmHWM at the exit. */
static long TracedRun(const struct Command* command) {
  const pid_t pid = fork();
  if (pid < 0) Fail("cannot fork", command->name);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) _exit(126);
    execve(command->argv[0], command->argv, environ);
    _exit(127);
  }
  long kib = -1;
  int status, exec_stop = 1;
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    int pass = 0; /* the signal handed on to the child */
    if (exec_stop) {
      exec_stop = 0; /* the SIGTRAP after a traced exec */
      ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    } else if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
      kib = PeakResidentKib(pid);
    } else {
      pass = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, NULL, (void*)(long)pass);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("failed", command->name);
  if (kib < 0) Fail("no VmHWM at its exit", command->name);
  return kib;
}

int main(int argc, char** argv) {
  int first = 1, warmup = 0, peak_rss = 0;
  if (first < argc && strcmp(argv[first], "--peak-rss") == 0) peak_rss = 1, ++first;
  if (first + 1 < argc && strcmp(argv[first], "--warmup") == 0)
    warmup = atoi(argv[first + 1]), first += 2;
  if (argc - first < 3) {
    fprintf(
        stderr,
        "usage: spawn_timer [--warmup W | --peak-rss] ROUNDS NAME[/K] PROGRAM [ARG]... [, ...]\n");
    return 2;
  }
  const int rounds = atoi(argv[first]);
  struct Command commands[kMaxCommands];
  const int n = ParseCommands(first + 1, argc, argv, commands);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  long faults;
  for (int r = 0; r < warmup; ++r)
    for (int c = 0; c < n; ++c)
      if (r == 0 || commands[c].every == 1) TimedRun(&commands[c], &actions, &faults);
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < n; ++i) {
      const struct Command* command = &commands[(r + i) % n];
      if (r % command->every != 0) continue;
      if (peak_rss) {
        printf("%s\t%ld\n", command->name, TracedRun(command));
      } else {
        const double us = TimedRun(command, &actions, &faults);
        printf("%s\t%.1f\t%ld\n", command->name, us, faults);
      }
    }
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
