// Setting a freshly forked child apart from the process that forked it.
#pragma once

#include <sys/types.h>

#include <functional>

#include "lines/file_descriptor.h"
#include "lines/result.h"

/// In a child just forked, before it runs anything else: makes it the
/// leader of a new session and process group (no controlling terminal),
/// sets every signal to its default and unblocks it, makes standard input
/// /dev/null, standard output the handle `out` and standard error `err`,
/// and closes every other handle. Gives false when a step failed; the
/// child should then end at once.
bool HoldApart(int out, int err);

/// A child started by `StartApart`, and the ends of the pipes that its
/// standard output and error write to.
struct ChildApart {
  pid_t pid = -1;
  FileDescriptor out, err;
  /// Whether the child is the first process of a PID namespace of its own.
  bool own_namespace = false;
};

/// Flushes this process's standard output and error, then forks a child
/// that is held apart as `HoldApart` says, with its standard output and
/// error on two new pipes, and runs `body` in it, which ends the child
/// (_exit or exec). Should `body` return, or the child not be held apart,
/// the child ends with status `cannot_status`. With `own_namespace`, and
/// where the kernel lets this process make one (root, CAP_SYS_ADMIN), the
/// child is the first process (1) of a new PID namespace: it sees, and can
/// signal, only the processes it starts; none of them can stop or kill it;
/// and when it ends, the kernel kills every process left in the namespace
/// before its end is reported. This process's later children are born in
/// its own namespace. Gives the child and the pipes' read ends, which this
/// process alone holds; fails with why it could not start.
Result<ChildApart> StartApart(const std::function<void()>& body, int cannot_status,
                              bool own_namespace = false);
