// A path walked the way the tool must walk it when it may change what it
// reaches: as the caller, one name at a time, following a symbolic link
// only where no user but the caller and root could have placed it. From
// the first directory that another user can change, no link is followed at
// all, as sudoedit refuses to edit through one: that user could point it at
// any file, and the caller's rights would then land on that file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "lines/file_descriptor.h"

/// A symbolic link that a user other than the caller and root could have
/// placed, or replaced, and who that is.
struct PlacedLink {
  std::string link;       ///< its path, its directories' links followed
  std::string directory;  ///< the directory another user can change: the link's, or one above it
  std::string writers;    ///< who, in words: "the group editors", "every user", ...
};

/// Where a walk ended.
struct WalkedPath {
  FileDescriptor directory;    ///< open (O_PATH) on the directory that holds the last name
  std::string directory_path;  ///< its absolute path, every link followed
  std::string name;            ///< the last name there: no link when the walk looked
};

/// A walk's outcome: `reached` when `error` is 0; else the errno value of
/// the step that failed, with `placed` set when that step met a link that
/// another user could have placed (`error` is then ELOOP).
struct Walk {
  int error = 0;
  std::optional<PlacedLink> placed;
  WalkedPath reached;
};

/// Walks `path` (relative to the working directory unless absolute) as the
/// calling process, for `caller`, the user whose rights the changes will
/// use: follows a link, the last name's too, only where neither it nor a
/// directory above it could have been placed or replaced by a user other
/// than `caller` and root (owner, group with such a member, others, a named
/// ACL entry; in a sticky directory, the owner of the entry and of the
/// directory count). Follows at most 40 links. Leaves the last name
/// unopened.
Walk WalkPath(const std::string& path, uid_t caller);

/// Who other than `caller` and root can add, rename or remove names in the
/// directory open as `directory`, whose status is `status`, as words for a
/// message; empty when no one can.
std::string OtherWriters(int directory, const struct stat& status, uid_t caller);

/// What makes `placed` no link for `caller` to follow: "a symbolic link in
/// DIRECTORY, which WRITERS can write: a user other than CALLER can point it
/// at any file".
std::string PlacedLinkDanger(const PlacedLink& placed, uid_t caller);

/// The message that refuses `placed` to `caller`: "LINK is " and its danger.
std::string PlacedLinkMessage(const PlacedLink& placed, uid_t caller);

/// The absolute path of the name where `walked` ended.
std::string WalkedFile(const WalkedPath& walked);
