// A direct FastCGI client for the workers' bench: PROCESSES processes, each
// holding CONNECTIONS kept connections to a Unix socket and sending the next
// request on a connection as soon as its answer is whole, for SECONDS.
// Prints the answers taken a second, and how many answers were not whole or
// reported a status other than 0 ("bad").
// Usage: fastcgi_load SOCKET PROCESSES CONNECTIONS SECONDS
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMostConnections = 1024, kBuffer = 65536 };

struct Peer {
  int fd;
  size_t held;  // bytes of answers received and not yet read
  unsigned char in[kBuffer];
};

static unsigned char request[64];
static size_t request_size;

// BEGIN_REQUEST (keep the connection), an empty PARAMS, an empty STDIN.
static void MakeRequest(void) {
  static const unsigned char begin[] = {1, 1, 0, 1, 0, 8, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0};
  static const unsigned char params[] = {1, 4, 0, 1, 0, 0, 0, 0};
  static const unsigned char in[] = {1, 5, 0, 1, 0, 0, 0, 0};
  memcpy(request, begin, sizeof begin);
  memcpy(request + sizeof begin, params, sizeof params);
  memcpy(request + sizeof begin + sizeof params, in, sizeof in);
  request_size = sizeof begin + sizeof params + sizeof in;
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Reads the whole records held; returns 1 for each END_REQUEST with status
// 0, counting others in *bad, and drops what they took.
static long TakeAnswers(struct Peer* p, long* bad) {
  long answers = 0;
  size_t at = 0;
  while (p->held - at >= 8) {
    const unsigned char* h = p->in + at;
    const size_t length = (size_t)(h[4] << 8 | h[5]) + h[6];
    if (p->held - at < 8 + length) break;
    if (h[1] == 3) {
      const uint32_t status =
          (uint32_t)h[8] << 24 | (uint32_t)h[9] << 16 | (uint32_t)h[10] << 8 | h[11];
      if (status == 0)
        ++answers;
      else
        ++*bad;
    }
    at += 8 + length;
  }
  memmove(p->in, p->in + at, p->held - at);
  p->held -= at;
  return answers;
}

static int Run(const char* path, int connections, double seconds, int out) {
  static struct Peer peers[kMostConnections];
  const int queue = epoll_create1(0);
  struct sockaddr_un address = {0};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  for (int i = 0; i < connections; ++i) {
    peers[i].fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(peers[i].fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
    struct epoll_event e = {.events = EPOLLIN, .data.u32 = (uint32_t)i};
    epoll_ctl(queue, EPOLL_CTL_ADD, peers[i].fd, &e);
    if (write(peers[i].fd, request, request_size) != (ssize_t)request_size) return 1;
  }
  long answers = 0, bad = 0;
  const double end = Now() + seconds;
  struct epoll_event ready[64];
  while (Now() < end) {
    const int n = epoll_wait(queue, ready, 64, 100);
    for (int i = 0; i < n; ++i) {
      struct Peer* p = &peers[ready[i].data.u32];
      const ssize_t got = read(p->fd, p->in + p->held, kBuffer - p->held);
      if (got <= 0) return 1;
      p->held += (size_t)got;
      const long taken = TakeAnswers(p, &bad);
      answers += taken;
      for (long k = 0; k < taken; ++k)
        if (write(p->fd, request, request_size) != (ssize_t)request_size) return 1;
    }
  }
  char line[64];
  const int length = snprintf(line, sizeof line, "%ld %ld\n", answers, bad);
  return write(out, line, (size_t)length) == length ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: fastcgi_load SOCKET PROCESSES CONNECTIONS SECONDS\n");
    return 2;
  }
  const int processes = atoi(argv[2]);
  const int connections = atoi(argv[3]);
  const double seconds = atof(argv[4]);
  if (processes < 1 || connections < 1 || connections > kMostConnections) return 2;
  MakeRequest();
  int pipes[2];
  if (pipe(pipes) != 0) return 1;
  for (int i = 0; i < processes; ++i)
    if (fork() == 0) _exit(Run(argv[1], connections, seconds, pipes[1]));
  close(pipes[1]);
  long answers = 0, bad = 0, failed = 0;
  FILE* results = fdopen(pipes[0], "r");
  long a, b;
  while (fscanf(results, "%ld %ld", &a, &b) == 2) {
    answers += a;
    bad += b;
  }
  for (int i = 0; i < processes; ++i) {
    int status;
    wait(&status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  printf("requests_per_s %.0f\nbad %ld\nfailed_clients %ld\n", answers / seconds, bad, failed);
  return failed == 0 ? 0 : 1;
}
