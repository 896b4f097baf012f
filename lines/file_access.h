// What the file system grants a user on a path, and the commands that
// grant what is missing.
#pragma once

#include <string>

#include "lines/acting_user.h"

/// What an open of `path` for reading, and for reading and writing, gives
/// the calling process: 0 or the errno value.
struct Access {
  int read = 0;
  int write = 0;
};
Access TryOpen(const std::string& path);

/// The command that lets `user` read (when `read`) and write (when
/// `write`) the file at `path`, whatever it may do now, and takes no right
/// from anyone who has it: chmod for its owner or a member of its group,
/// else a new group only where the old one had no rights, else a named ACL
/// entry (setfacl); for a message.
std::string GrantCommand(const std::string& path, const Acting& user, bool read, bool write);

/// A directory on the way to a file that the calling process may not
/// search, with the errno value of the refusal.
struct Unsearchable {
  std::string directory;
  int error = 0;
};

/// The first directory of the absolute path `path`, from the root down,
/// that the calling process cannot search (pass through), or an empty
/// directory when every one can be; a symbolic link on the way is followed
/// to its target's directories, and a part that is missing or no directory
/// ends the walk.
Unsearchable FirstUnsearchable(const std::string& path);

/// The command that lets `user` search `directory`: chmod when the user
/// is its owner or in its group or the directory is its caller's to change,
/// else a named ACL entry (setfacl).
std::string SearchGrant(const std::string& directory, const Acting& user);

/// The inode flags of `path` that refuse every write whatever the
/// permissions: "i" (immutable), "a" (append only), both, or "" for none
/// or where the file system has no such flags.
std::string WriteRefusingFlags(const std::string& path);
