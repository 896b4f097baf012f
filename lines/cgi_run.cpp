#include "lines/cgi_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "lines/child_pipes.h"
#include "lines/child_setup.h"
#include "lines/run_processes.h"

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

Result<ProgramRun> RunProgramFrom(const std::string& program, const std::string& from, int seconds,
                                  bool own_namespace) {
  ProgramRun run;
  // A process the program starts in a session of its own leaves its group,
  // but not this process, which takes it over when its parent ends.
  BecomeSubreaper();
  const std::set<pid_t> kept = own_namespace ? std::set<pid_t>() : ChildrenNow();
  const long long deadline = NowMilliseconds() + seconds * 1000LL;
  Result<ChildApart> started = StartApart(
      [&] {
        if (chdir(from.c_str()) != 0) return;
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(program.c_str(), argv, const_cast<char* const*>(kCgiEnvironment));
      },
      127);
  if (!started) return Failed(started.cause());
  const pid_t child = started->pid;
  const PipesEnd read = ReadPipes(started->out.get(), started->err.get(), run.output, run.error,
                                  {deadline, kProgramOutputLimit, {}});
  siginfo_t ended{};
  const bool finished = read == PipesEnd::kClosed && AwaitEnd(child, deadline, false, ended);
  started->out = FileDescriptor();
  started->err = FileDescriptor();
  // The program, when it has ended, is reaped with the rest: its number
  // names no other process while they are found.
  const RunEnd end = EndRunProcesses(kept, own_namespace);
  run.cut = read == PipesEnd::kOutputTooLong || read == PipesEnd::kErrorTooLong;
  if (run.cut)
    run.ended_early = std::string("it wrote more than ") +
                      std::to_string(kProgramOutputLimit / 1024) + " KiB to its standard " +
                      (read == PipesEnd::kOutputTooLong ? "output" : "error") +
                      ", where a page is six short lines";
  else if (!finished)
    return Failed("it did not end within " + std::to_string(seconds) + " s");
  else if (end.found_running)
    run.ended_early = "it left processes running when it ended";
  if (!end.all_ended)
    run.ended_early += std::string(run.ended_early.empty() ? "" : ", and ") +
                       "not every process it started could be ended";
  if (ended.si_code == CLD_EXITED) run.status = ended.si_status;
  if (ended.si_code == CLD_KILLED || ended.si_code == CLD_DUMPED) run.signal = ended.si_status;
  return run;
}
