// The program with a hook for the tests of its confinement: before each
// page, when the file that KESTAVON_FORBIDDEN_CALL names holds "execve",
// "socket" or "create", the page first makes that call, as code gone wrong
// in the middle of a request would: it runs a shell, opens a socket, or
// creates the file whose path follows the name on the same line.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/page_driver.h"
#include "fastcgi/fastcgi_responder.h"
#include "runtime/command_line.h"
#include "runtime/startup.h"

namespace {

void HookedPage() {
  char asked[256] = "";
  const char* trigger = getenv("KESTAVON_FORBIDDEN_CALL");
  const int fd = trigger == nullptr ? -1 : open(trigger, O_RDONLY);
  if (fd >= 0) {
    const ssize_t n = read(fd, asked, sizeof asked - 1);
    asked[n > 0 ? n : 0] = '\0';
    close(fd);
  }
  char* path = strchr(asked, ' ');
  if (path != nullptr) *path++ = '\0';
  if (strcmp(asked, "execve") == 0) {
    const char* argv[] = {"/bin/sh", "-c", path != nullptr ? path : "", nullptr};
    syscall(SYS_execve, argv[0], argv, environ);
  } else if (strcmp(asked, "socket") == 0) {
    syscall(SYS_socket, AF_INET, SOCK_STREAM, 0);
  } else if (strcmp(asked, "create") == 0 && path != nullptr) {
    syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  RunPage();
}

}  // namespace

int main(int argc, char** argv) {
  StartProgram();
  const ServiceOptions options = ReadCommandLine(argc, argv);  // as the shipped program's
  ServeFastCgi(HookedPage, options);
  HookedPage();
}
