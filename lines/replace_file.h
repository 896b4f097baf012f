// Replacing a file in one step: the new bytes go to a temporary file in the
// directory that holds the file, reach the disk, and the temporary file is
// renamed over the old one, so that a reader sees the old file or the new,
// never a mix. Every step after the opening works on the handles the
// opening took: a name or directory changed under the tool is refused.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lines/file_descriptor.h"
#include "lines/file_directory.h"
#include "lines/result.h"

/// Hands bytes to a file in large blocks.
using ByteSink = std::function<void(std::string_view)>;

/// A file opened to be replaced.
struct FileToReplace {
  std::string path;       ///< as the caller gave it
  FileDescriptor file;    ///< open for reading
  struct stat status;     ///< as opened
  FileInDirectory place;  ///< the directory that really holds it
};

/// Opens the file at `path` for reading, as the kernel lets the caller
/// open it, and the directory that holds it, walking the path as WalkPath
/// does for the caller: a symbolic link is followed only where no other
/// user could have placed it. Fails with the cause, e.g. "Permission
/// denied", "not a regular file (a directory)" or the link refused.
Result<FileToReplace> OpenToReplace(const std::string& path);

/// Fails, saying so, when the file of `target` has a hole (a range that
/// reads as NUL bytes with nothing on disk) before its end, as the file
/// system tells; a file system that cannot tell has none.
Result<void> NoHoles(const FileToReplace& target);

/// Fails, saying so, unless a file of `size` bytes fits in the space that
/// the file system of `target` has free beyond the reserve it keeps for
/// root: a repair run as root leaves that reserve to the system.
Result<void> RoomFor(const FileToReplace& target, uint64_t size);

/// Writes the bytes that `write` hands to its sink into a temporary file
/// beside `target`; `write` fails when those bytes were not all read. Gives
/// the temporary file the owner, group, mode and extended attributes of
/// `target`, flushes it to disk, checks that `target` is still its
/// directory's file and that its path, walked again, still leads to that
/// directory and file, of the size and time of change it was opened
/// with, and renames it over `target`. Gives back the new file, open for
/// reading. Fails with the cause and "nothing replaced" (and "run fix
/// again" when the file changed); then the file is untouched and no
/// temporary file is left. A file written to during the rename itself
/// is put back as it now is, or, where the file system cannot exchange two
/// names, replaced with its bytes kept in a file beside it that the cause
/// names.
Result<FileDescriptor> ReplaceFile(const FileToReplace& target,
                                   const std::function<Result<void>(const ByteSink&)>& write);

/// Needs ReplaceFile done on `target`: makes the rename reach the disk.
/// Fails with the cause.
Result<void> FlushDirectory(const FileToReplace& target);
