#include "lines/cgi_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lines/child_pipes.h"
#include "lines/child_setup.h"

namespace {

// What a server hands a CGI program for a plain GET of it; nothing of the
// caller's own environment.
const char* const kCgiEnvironment[] = {
    "GATEWAY_INTERFACE=CGI/1.1",
    "SERVER_PROTOCOL=HTTP/1.1",
    "SERVER_SOFTWARE=kestavon-lines-doctor",
    "SERVER_NAME=localhost",
    "SERVER_ADDR=127.0.0.1",
    "SERVER_PORT=80",
    "REMOTE_ADDR=127.0.0.1",
    "REQUEST_METHOD=GET",
    "REQUEST_URI=/cgi-bin/kestavon",
    "SCRIPT_NAME=/cgi-bin/kestavon",
    "QUERY_STRING=",
    "PATH=/usr/local/bin:/usr/bin:/bin",
    nullptr,
};

}  // namespace

Result<ProgramRun> RunProgramFrom(const std::string& program, const std::string& from,
                                  int seconds) {
  ProgramRun run;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return Failed(std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    const int error = errno;
    close(out[0]);
    close(out[1]);
    return Failed(std::strerror(error));
  }
  const pid_t child = fork();
  if (child == 0) {
    if (!HoldApart(out[1], err[1]) || chdir(from.c_str()) != 0) _exit(127);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execve(program.c_str(), argv, const_cast<char* const*>(kCgiEnvironment));
    _exit(127);
  }
  const int fork_error = errno;
  close(out[1]);
  close(err[1]);
  if (child < 0) {
    close(out[0]);
    close(err[0]);
    return Failed(std::strerror(fork_error));
  }
  const bool finished = ReadPipes(out[0], err[0], run.output, run.error, seconds * 1000LL);
  close(out[0]);
  close(err[0]);
  if (!finished) kill(-child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // What the program left behind in its group, a process it started that
  // closed its pipes among them, ends with it.
  kill(-child, SIGKILL);
  if (!finished) return Failed("it did not end within " + std::to_string(seconds) + " s");
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}
