// Files and handles on Linux.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "system/linux/linux_layer.h"

int32_t AboveStandardHandles(int* fd) {
  if (*fd > kStdError) return 0;
  const int moved = fcntl(*fd, F_DUPFD, kStdError + 1);
  const int32_t code = errno;
  close(*fd);
  if (moved < 0) return code;
  *fd = moved;
  return 0;
}

namespace {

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

}  // namespace

int32_t LinuxOpen(const char* path, uint32_t length, int32_t* handle) {
  // A directory does not open for writing (EISDIR).
  return OpenHandle(path, length, O_RDWR, handle);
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

int32_t LinuxSeekToEnd(int32_t handle, int64_t* end) {
  const off_t at = lseek(handle, 0, SEEK_END);
  if (at < 0) return errno;
  *end = at;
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
