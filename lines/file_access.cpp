#include "lines/file_access.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "lines/file_path.h"
#include "lines/shell_quote.h"

Access TryOpen(const std::string& path) {
  Access access;
  for (const int flags : {O_RDONLY, O_RDWR}) {
    const int fd = open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    (flags == O_RDONLY ? access.read : access.write) = fd < 0 ? errno : 0;
    if (fd >= 0) close(fd);
  }
  return access;
}

namespace {

bool InGroup(gid_t group) {
  if (getegid() == group) return true;
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == group) return true;
  return false;
}

std::string GroupName(gid_t group) {
  const struct group* entry = getgrgid(group);
  return entry != nullptr ? entry->gr_name : std::to_string(group);
}

}  // namespace

std::string GrantCommand(const std::string& path, const Acting& user, bool read, bool write) {
  const std::string bits = std::string(read ? "r" : "") + (write ? "w" : "");
  const std::string quoted = ShellQuoted(path);
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return "chmod a+" + bits + " " + quoted;
  if (status.st_uid == user.uid) return "chmod u+" + bits + " " + quoted;
  if (InGroup(status.st_gid)) return "chmod g+" + bits + " " + quoted;
  // A new group would take from the old one's members what they have: the
  // user alone is let in.
  if ((status.st_mode & S_IRWXG) != 0)
    return "setfacl -m u:" + user.name + ":" + bits + " " + quoted;
  return "chgrp " + GroupName(user.gid) + " " + quoted + " && chmod g+" + bits + " " + quoted;
}

namespace {

Unsearchable FirstUnsearchableFrom(const std::string& path, int links_left) {
  if (path.empty() || path[0] != '/' || links_left == 0) return {};
  // Every directory from the root down to the one that holds the file.
  for (size_t end = 0; end != std::string::npos && end < path.size();
       end = path.find('/', end + 1)) {
    const std::string directory = end == 0 ? "/" : path.substr(0, end);
    struct stat status;
    if (lstat(directory.c_str(), &status) != 0) return {};
    if (S_ISLNK(status.st_mode)) {
      // The walk goes on along the link's target, where the directory that
      // refuses may lie.
      char target[PATH_MAX];
      const ssize_t length = readlink(directory.c_str(), target, sizeof target - 1);
      if (length <= 0) return {};
      std::string followed(target, static_cast<size_t>(length));
      if (followed[0] != '/') followed = DirectoryOf(directory) + "/" + followed;
      return FirstUnsearchableFrom(followed + path.substr(end), links_left - 1);
    }
    if (!S_ISDIR(status.st_mode)) return {};
    if (faccessat(AT_FDCWD, directory.c_str(), X_OK, AT_EACCESS) != 0)
      return Unsearchable{directory, errno};
  }
  return {};
}

}  // namespace

Unsearchable FirstUnsearchable(const std::string& path) {
  return FirstUnsearchableFrom(path, 40);  // as many links as the kernel follows
}

std::string SearchGrant(const std::string& directory, const Acting& user) {
  const std::string quoted = ShellQuoted(directory);
  struct stat status;
  if (stat(directory.c_str(), &status) == 0) {
    if (status.st_uid == user.uid) return "chmod u+x " + quoted;
    if (InGroup(status.st_gid)) return "chmod g+x " + quoted;
  }
  // The user alone, not everyone, is let through.
  return "setfacl -m u:" + user.name + ":x " + quoted;
}

std::string WriteRefusingFlags(const std::string& path) {
  bool immutable = false, append = false;
  struct statx status;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &status) == 0 &&
      (status.stx_attributes_mask & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0) {
    immutable = (status.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
    append = (status.stx_attributes & STATX_ATTR_APPEND) != 0;
  } else {
    // A file system that does not report them through statx: the inode's
    // flags themselves, where the file can be opened.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      immutable = (flags & FS_IMMUTABLE_FL) != 0;
      append = (flags & FS_APPEND_FL) != 0;
    }
    if (fd >= 0) close(fd);
  }
  return std::string(immutable ? "i" : "") + (append ? "a" : "");
}
