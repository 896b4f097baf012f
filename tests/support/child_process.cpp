/*
 * Forks a child with its three standard handles wired as the options say, execs a program in it
 * and gathers its output and its end. RunChild makes the pipes before the fork. The child then
 * lets Arrange place each handle, closes the rest, may change its user and execs, while the parent
 * feeds the input, drains the outputs and waits last. Setup steps that fail in the child show up
 * as exit codes 120 to 123.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "lines/child_pipes.h"

namespace {

// Makes handle `target` of the child what `handle` says; `pipe_end` is the
// child's end of a capture pipe or -1.
void Arrange(int target, const Handle& handle, int pipe_end) {
  switch (handle.kind) {
    case Handle::kCapture:
    case Handle::kPipeWithoutReader:
    case Handle::kPipeWithData:
      dup2(pipe_end, target);
      break;
    case Handle::kNull: {
      const int fd = open("/dev/null", O_RDWR);
      dup2(fd, target);
      break;
    }
    case Handle::kClosed:
      close(target);
      break;
    case Handle::kFile: {
      const int fd = open(handle.path_or_data.c_str(),
                          target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(121);
      dup2(fd, target);
      // open returns the lowest free descriptor, which is `target` itself when that was closed;
      // dup2 then changes nothing, and closing fd would lose the handle.
      if (fd != target) close(fd);
      break;
    }
  }
}

}  // namespace

std::vector<std::string> ProgramCommand(const std::string& program) {
#ifdef KESTAVON_EMULATOR
  return {KESTAVON_EMULATOR, program};
#else
  return {program};
#endif
}

bool UnderEmulator() {
#ifdef KESTAVON_EMULATOR
  return true;
#else
  return false;
#endif
}

bool RunningAsRoot() {
  return geteuid() == 0;
}

ChildResult RunChild(const ChildOptions& options) {
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (options.in.kind == Handle::kPipeWithData && pipe(in_pipe) != 0)
    throw std::runtime_error("pipe");
  if ((options.out.kind == Handle::kCapture || options.out.kind == Handle::kPipeWithoutReader) &&
      pipe(out_pipe) != 0)
    throw std::runtime_error("pipe");
  if (options.err.kind == Handle::kCapture && pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  if (options.out.kind == Handle::kPipeWithoutReader) {
    close(out_pipe[0]);  // no reader anywhere, before the child exists
    out_pipe[0] = -1;
  }
  std::vector<char*> argv;
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  struct passwd* nobody = options.as_nobody && RunningAsRoot() ? getpwnam("nobody") : nullptr;

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // An ignored SIGPIPE survives exec, and the parent ignores it below, so a later child would
    // otherwise inherit that.
    signal(SIGPIPE, SIG_DFL);  // as a server leaves it
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(120);
    // The child's pipe ends first, moved above the standard handles.
    const int in_end = in_pipe[0] >= 0 ? fcntl(in_pipe[0], F_DUPFD, 10) : -1;
    // With the ends at 10 or above, arranging handle 0 cannot overwrite an end that pipe() had
    // placed on 1 or 2.
    const int out_end = out_pipe[1] >= 0 ? fcntl(out_pipe[1], F_DUPFD, 10) : -1;
    const int err_end = err_pipe[1] >= 0 ? fcntl(err_pipe[1], F_DUPFD, 10) : -1;
    Arrange(0, options.in, in_end);
    Arrange(1, options.out, out_end);
    Arrange(2, options.err, err_end);
    // Must follow Arrange, which still needs the moved ends. A write end of in_pipe left open here
    // would keep the child's own input from reaching its end.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // Groups go before the user, because after setuid the process may no longer change them.
    if (nobody != nullptr &&
        (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
      _exit(122);
    if (options.before_exec) options.before_exec();
    execv(argv[0], argv.data());
    _exit(123);
  }
  // While the parent holds a write end, reading that pipe would not reach end of file.
  for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]})
    if (fd >= 0) close(fd);
  if (in_pipe[1] >= 0) {
    const std::string& data = options.in.path_or_data;
    // A child may exit without reading its input; the write then fails instead of killing the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    if (!data.empty() && write(in_pipe[1], data.data(), data.size()) < 0) {
    }
    close(in_pipe[1]);
  }
  ChildResult result;
  // Drained before waitpid, since a child blocked on a full pipe would not exit.
  ReadPipes(out_pipe[0], err_pipe[0], result.out, result.err, {-1, SIZE_MAX, {}});
  for (int fd : {out_pipe[0], err_pipe[0]})
    if (fd >= 0) close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}
