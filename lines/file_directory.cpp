/*
 * Finds the directory entry of an already open file and opens that directory. The descriptor is
 * turned into a path through /proc, the path is split into directory and name, and the name is
 * then looked up again through the newly opened directory, so a stale path ends in a failure and
 * not in a wrong place.
 */
#include "lines/file_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lines/file_path.h"

namespace {

// The path the kernel holds for the open `file`.
Result<std::string> KernelPath(int file) {
  const std::string link = "/proc/self/fd/" + std::to_string(file);
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t size = readlink(link.c_str(), path.data(), path.size());
    if (size < 0)
      return Failed("its directory cannot be found (" + link + ": " + std::strerror(errno) +
                    "; is /proc mounted?)");
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete: 4096 bytes in 4096 are read again with 8192.
    if (static_cast<size_t>(size) < path.size()) {
      path.resize(static_cast<size_t>(size));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

bool NamesFile(int directory, const std::string& name, const struct stat& status) {
  struct stat named;
  // A symbolic link under this name is compared as itself, not as its target; a failed lookup
  // counts as no match.
  return fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(named, status);
}

Result<FileInDirectory> DirectoryHolding(int file, const struct stat& status) {
  Result<std::string> path = KernelPath(file);
  if (!path) return Failed(path.cause());
  // A pipe or socket reads as something like "pipe:[123]", with no leading slash.
  if (path->empty() || (*path)[0] != '/')
    return Failed("it has no name in a directory (" + *path + ")");
  FileInDirectory place;
  place.directory_path = DirectoryOf(*path);
  place.name = NameOf(*path);
  place.directory = FileDescriptor(
      open(place.directory_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!place.directory)
    return Failed("its directory " + place.directory_path + " cannot be opened (" +
                  std::strerror(errno) + ")");
  // The path was right when the kernel gave it; a directory moved since
  // holds the name no more.
  if (!NamesFile(place.directory.get(), place.name, status))
    return Failed("its directory " + place.directory_path +
                  " changed while it was opened (a name in its path was moved or replaced)");
  return place;
}
