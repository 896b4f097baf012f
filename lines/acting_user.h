// The user doctor's checks act as: who it is, which server user to take
// when none is named, and a run of the checks with that user's ids.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "lines/result.h"

/// The user the checks act as.
struct Acting {
  std::string name;
  uid_t uid;
  gid_t gid;
};

/// The user of the effective user id.
Acting CurrentUser();

/// The first of the users that web servers usually run as (www-data, http,
/// apache, nobody) that this machine's user database holds: its name, or
/// nothing.
std::optional<std::string> UsualServerUser();

/// The most that is read of each of the checks' standard output and error:
/// far more than their findings and the program's escaped lines take.
constexpr size_t kChecksOutputLimit = 4 * 1024 * 1024;

/// Needs root. Runs `body` in a child process with the user id, group id
/// and groups of `user`, in a session of its own with no terminal, and
/// where the kernel allows it as the first process of a PID namespace of
/// its own (which `body` is told): its standard input is /dev/null and its
/// standard output and error reach this process's own through pipes, of
/// which this process reads at most kChecksOutputLimit bytes each and
/// copies them once the child ends; the child closes them at its end as
/// the tool closes its own (a failed write makes its status
/// kStatusFailed). The whole run has `seconds` seconds. When the child
/// ends, is stopped, is ended by a signal, writes more or is out of time,
/// every process that it started, wherever it went, is killed (this
/// process becomes their subreaper and stays one) and the child too.
/// Gives what the body returned; fails with why it could not be run as the
/// user, or why its run was ended.
Result<int> RunActingAs(const passwd& user, const std::function<int(bool own_namespace)>& body,
                        int seconds);
