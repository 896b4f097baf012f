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
};

/// Flushes this process's standard output and error, then forks a child
/// that is held apart as `HoldApart` says, with its standard output and
/// error on two new pipes, and runs `body` in it, which ends the child
/// (_exit or exec). Should `body` return, or the child not be held apart,
/// the child ends with status `cannot_status`. Gives the child and the pipes' read
/// ends, which this process alone holds; fails with why it could not start.
Result<ChildApart> StartApart(const std::function<void()>& body, int cannot_status);
