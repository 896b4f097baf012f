/* Times whole processes, the programs taking turns so that a change in the
   machine's load falls on all of them alike: runs each program once per
   round, for ROUNDS rounds, standard output to /dev/null, and prints for
   each its name and the median and quartiles of its wall time in µs.
   Usage: spawn_timer ROUNDS PROGRAM... */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double Microseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

static int Compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: spawn_timer ROUNDS PROGRAM...\n");
    return 2;
  }
  const int rounds = atoi(argv[1]), programs = argc - 2;
  double* times = malloc(sizeof(double) * (size_t)rounds * (size_t)programs);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (int r = 0; r < rounds; ++r) {
    for (int p = 0; p < programs; ++p) {
      char* args[] = {argv[2 + p], NULL};
      pid_t pid;
      int status;
      const double start = Microseconds();
      if (posix_spawn(&pid, argv[2 + p], &actions, NULL, args, environ) != 0 ||
          waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "spawn_timer: %s failed\n", argv[2 + p]);
        return 1;
      }
      times[(size_t)p * rounds + r] = Microseconds() - start;
    }
  }
  for (int p = 0; p < programs; ++p) {
    double* t = times + (size_t)p * rounds;
    qsort(t, rounds, sizeof *t, Compare);
    printf("%s\t%.1f\t%.1f\t%.1f\n", argv[2 + p], t[rounds / 2], t[rounds / 4], t[3 * rounds / 4]);
  }
  return 0;
}
