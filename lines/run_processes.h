// The processes of a child's run: those it started, wherever they went,
// found and ended so that none outlives the run.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <set>

/// The process ids of this process's children now, from /proc: the ones a
/// run should leave alone when they were there before it.
std::set<pid_t> ChildrenNow();

/// Makes this process the subreaper of what it starts: a process whose
/// parent ends is then handed to it, rather than to the system's first
/// process, so that every process of a run stays one of its descendants.
void BecomeSubreaper();

/// Waits until `child`, a child of this process, has ended (or, with
/// `or_stopped`, is stopped), leaving it to be reaped, or until `deadline`
/// (NowMilliseconds); false then. `how` tells how it ended or stopped
/// (si_code CLD_EXITED, CLD_KILLED, CLD_DUMPED, CLD_STOPPED, and si_status).
bool AwaitEnd(pid_t child, long long deadline, bool or_stopped, siginfo_t& how);

/// How long the ending of a run's processes may take: only a process held
/// in the kernel (an uninterruptible wait) outlasts a SIGKILL, and one that
/// this user cannot kill (one that became another user) is left to the
/// caller.
constexpr long long kEndMilliseconds = 10000;

/// What ending a run's processes found.
struct RunEnd {
  bool found_running = false;  ///< a process of the run was still running
  bool all_ended = true;       ///< none is left (false: kEndMilliseconds passed first)
};

/// Needs this process to be the subreaper of the run (BecomeSubreaper)
/// or, with `own_namespace`, the first process of a PID namespace that
/// holds the run alone. Kills every process of the run and reaps the ones
/// that are, or become, this process's children, until none is left or
/// kEndMilliseconds have passed. The run is every descendant of
/// this process but `kept` and theirs; in a namespace, every process of it
/// but this one. A process that has already ended (a zombie) counts as
/// ended; a child of this process that has ended is reaped, so wait for
/// what its end should tell before. Signals a process only while the
/// number it was found under still names it.
RunEnd EndRunProcesses(const std::set<pid_t>& kept, bool own_namespace);
