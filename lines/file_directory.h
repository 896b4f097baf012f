// The directory that really holds an open file, found through the kernel
// rather than by resolving a path in the tool, so that a symbolic link or a
// directory swapped under the tool cannot move a later step elsewhere.
#pragma once

#include <sys/stat.h>

#include <string>

#include "lines/file_descriptor.h"
#include "lines/result.h"

/// The directory that holds a file, open, and the file's name there.
struct FileInDirectory {
  FileDescriptor directory;    ///< open for reading on the directory itself
  std::string directory_path;  ///< its path, as the kernel names it, for messages
  std::string name;            ///< the file's name in it
};

/// Needs `file` open on the file whose status is `status`. Opens the
/// directory that holds it and checks that the file's name there names that
/// same file, not a link to it. Fails with the cause, e.g. when the file
/// has no name any more or /proc is not mounted.
Result<FileInDirectory> DirectoryHolding(int file, const struct stat& status);

/// Whether `name` in `directory` names the file whose status is `status`
/// itself (the same device and inode), not a symbolic link to it.
bool NamesFile(int directory, const std::string& name, const struct stat& status);

/// Whether `a` and `b` are the statuses of one file.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
