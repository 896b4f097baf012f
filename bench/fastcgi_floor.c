/* The least a FastCGI responder can cost doing kestavon's work: the floor
   that bench/fastcgi measures kestavon's FastCGI mode against. It takes the
   listening socket as standard input (spawn-fcgi, lighttpd's bin-path), serves
   every connection from one process with epoll, and answers each request,
   once its FCGI_STDIN has ended, with the floors' page after the same file
   work as kestavon's: the configuration opened, read and closed, the lines
   file opened for reading and writing, its size taken, one block read at its
   middle and closed. One request at a time on a connection; FCGI_KEEP_CONN
   honoured; records of any other type skipped. CONFIG_PATH and LINES_PATH
   name the files. Not hardened: a bench tool for loopback alone. */
#define _GNU_SOURCE /* accept4 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "floor_page.h"

#define MOST_CONNECTIONS 1024
#define INPUT_SIZE 16384

enum { kBeginRequest = 1, kEndRequest = 3, kStdin = 5, kStdout = 6, kKeepConn = 1 };

struct Connection {
  int fd;
  int keep;
  unsigned id;
  unsigned used;
  unsigned char input[INPUT_SIZE];
};

static struct Connection connections[MOST_CONNECTIONS];
static char block[4096];

#define PAGE_TEXT(text) text
static const char kPage[] = PAGE_LINES(PAGE_TEXT);

static void Header(unsigned char* at, int type, unsigned id, unsigned length) {
  at[0] = 1, at[1] = (unsigned char)type, at[2] = (unsigned char)(id >> 8),
  at[3] = (unsigned char)id;
  at[4] = (unsigned char)(length >> 8), at[5] = (unsigned char)length, at[6] = 0, at[7] = 0;
}

/* The page's work and its answer in one write; whether the connection stays. */
static int Answer(struct Connection* c) {
  int fd = open(CONFIG_PATH, O_RDONLY | O_NOCTTY);
  read(fd, block, 512);
  close(fd);
  fd = open(LINES_PATH, O_RDWR | O_NOCTTY);
  const off_t size = lseek(fd, 0, SEEK_END);
  pread(fd, block, sizeof block, size / 2 > 2048 ? size / 2 - 2048 : 0);
  close(fd);
  unsigned char out[8 + sizeof kPage + 8 + 8 + 8];
  const unsigned length = sizeof kPage - 1;
  unsigned char* at = out;
  Header(at, kStdout, c->id, length), at += 8;
  memcpy(at, kPage, length), at += length;
  Header(at, kStdout, c->id, 0), at += 8;
  Header(at, kEndRequest, c->id, 8), at += 8;
  memset(at, 0, 8), at += 8;
  if (write(c->fd, out, (size_t)(at - out)) != at - out) return 0;
  return c->keep;
}

/* Consumes whole records of c's input; whether the connection stays. */
static int Consume(struct Connection* c) {
  unsigned start = 0;
  while (c->used - start >= 8) {
    const unsigned char* r = c->input + start;
    const unsigned length = (unsigned)r[4] << 8 | r[5];
    const unsigned total = 8 + length + r[6];
    if (r[0] != 1 || total > INPUT_SIZE) return 0;
    if (c->used - start < total) break;
    if (r[1] == kBeginRequest && length >= 8) {
      c->id = (unsigned)r[2] << 8 | r[3];
      c->keep = r[10] & kKeepConn;
    } else if (r[1] == kStdin && length == 0) {
      if (!Answer(c)) return 0;
    }
    start += total;
  }
  memmove(c->input, c->input + start, c->used - start);
  c->used -= start;
  return 1;
}

int main(void) {
  signal(SIGPIPE, SIG_IGN);
  const int poll = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event event = {.events = EPOLLIN, .data.u32 = MOST_CONNECTIONS};
  fcntl(0, F_SETFL, O_NONBLOCK);
  epoll_ctl(poll, EPOLL_CTL_ADD, 0, &event);
  for (unsigned k = 0; k < MOST_CONNECTIONS; ++k) connections[k].fd = -1;
  for (;;) {
    struct epoll_event events[64];
    const int n = epoll_wait(poll, events, 64, -1);
    for (int e = 0; e < n; ++e) {
      const unsigned token = events[e].data.u32;
      if (token == MOST_CONNECTIONS) {
        int fd;
        while ((fd = accept4(0, 0, 0, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
          unsigned k = 0;
          while (k < MOST_CONNECTIONS && connections[k].fd >= 0) ++k;
          if (k == MOST_CONNECTIONS) {
            close(fd);
            continue;
          }
          connections[k].fd = fd, connections[k].used = 0, connections[k].keep = 0;
          struct epoll_event added = {.events = EPOLLIN, .data.u32 = k};
          epoll_ctl(poll, EPOLL_CTL_ADD, fd, &added);
        }
        continue;
      }
      struct Connection* c = &connections[token];
      const ssize_t got = read(c->fd, c->input + c->used, INPUT_SIZE - c->used);
      if (got < 0 && errno == EAGAIN) continue;
      if (got > 0) c->used += (unsigned)got;
      if (got <= 0 || !Consume(c)) {
        close(c->fd); /* leaves the epoll set with its last descriptor */
        c->fd = -1;
      }
    }
  }
}
