// Who may do what with a file, carried to the file that replaces it: its
// owner, group, mode and extended attributes (POSIX ACLs and the security
// label among them), and the inode flags that chattr(1) sets.
#pragma once

#include <sys/stat.h>

#include "lines/result.h"

/// Needs `from` open on the old file, whose status is `old`, and `to` open
/// on its new file, written by the caller. Gives `to` the owner, group and
/// mode of `from` and every extended attribute that the caller can read on
/// `from`, with their values, and takes from `to` any attribute that `from`
/// lacks (a default ACL of the directory, say). Fails with the cause and
/// who could do it, and then `to` is to be thrown away.
Result<void> CopyAccess(int from, const struct stat& old, int to);

/// Fails, saying so, when the file open as `fd` is immutable or
/// append-only, flags that forbid its replacement by anyone, root too.
Result<void> MayBeReplaced(int fd);

/// Needs `from` open on the old file, whose status is `old`, and `to` open
/// on its new file, still empty. Gives `to` the inode flags of `from` that a
/// file's owner or root may set and that belong to its bytes (no dump, no
/// atime, synchronous, compressed, no copy on write, ...), and takes from
/// `to` those that `from` lacks (a directory may give its new files some).
/// Fails with the cause and who could do it, and then `to` is to be thrown
/// away.
Result<void> CopyInodeFlags(int from, const struct stat& old, int to);
