// What doctor needs of the system: the user it acts as, the permissions a
// file grants that user, a run acting as that user, and a run of the program
// as a server runs it.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <functional>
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

/// What an open of `path` for reading, and for reading and writing, gives
/// the calling process: 0 or the errno value.
struct Access {
  int read = 0;
  int write = 0;
};
Access TryOpen(const std::string& path);

/// The command that lets `user` read and write the file at `path`
/// (owner, group, or a group given to the file), for a message.
std::string GrantCommand(const std::string& path, const Acting& user, bool read, bool write);

/// Needs root. Runs `body` in a child process with the user id, group id
/// and groups of `user`, standard output flushed before the child starts,
/// and standard output and error closed at its end as the tool's own are
/// (a failed write makes its status kStatusFailed), and waits for the child's end. Gives what the
/// body returned, or -1 when its process ended otherwise; fails with why it could not be run as the
/// user.
Result<int> RunActingAs(const passwd& user, const std::function<int()>& body);

/// What a run of the program gave.
struct ProgramRun {
  int status = -1;  ///< the exit status, or -1
  int signal = 0;   ///< the signal that ended it, or 0
  std::string output, error;
};

/// Runs `program` from the directory `from` with standard input empty, as a
/// server runs a CGI program, for at most `seconds` seconds. Fails with why
/// it could not be run, or that it did not end in time.
Result<ProgramRun> RunProgramFrom(const std::string& program, const std::string& from, int seconds);
