#include "lines/access_copy.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

std::string UserName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "user " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : "group " + std::to_string(gid);
}

// Who may give a file of `old` what the caller could not.
std::string WhoMayRun(const struct stat& old) {
  if (geteuid() == 0) return "root is refused it too, here";
  return old.st_uid == geteuid() ? "run fix as root"
                                 : "run fix as root, or as " + UserName(old.st_uid);
}

// Reads with `get(buffer, size)` a list or value of unknown size, as the
// xattr calls give it: a size of 0 asks for the size. Empty when there is
// none; sets errno and returns false on a failure.
template <typename Get>
bool ReadSized(Get get, std::vector<char>& bytes) {
  for (;;) {
    const ssize_t needed = get(nullptr, 0);
    if (needed < 0) return false;
    bytes.resize(static_cast<size_t>(needed));
    if (needed == 0) return true;
    const ssize_t size = get(bytes.data(), bytes.size());
    if (size >= 0) {
      bytes.resize(static_cast<size_t>(size));
      return true;
    }
    if (errno != ERANGE) return false;  // it grew between the two calls
  }
}

// The names of the extended attributes of `fd`; none where the file
// system has none.
Result<std::set<std::string>> AttributeNames(int fd) {
  std::vector<char> list;
  if (!ReadSized([&](char* to, size_t size) { return flistxattr(fd, to, size); }, list)) {
    if (errno == ENOTSUP) return std::set<std::string>();
    return Failed(std::string("its extended attributes cannot be listed (") + std::strerror(errno) +
                  ")");
  }
  std::set<std::string> names;
  for (size_t at = 0; at < list.size();) {
    const std::string name(list.data() + at);
    at += name.size() + 1;
    names.insert(name);
  }
  return names;
}

Result<void> CopyAttributes(int from, const struct stat& old, int to) {
  const Result<std::set<std::string>> wanted = AttributeNames(from);
  if (!wanted) return Failed(wanted.cause());
  const Result<std::set<std::string>> present = AttributeNames(to);
  if (!present) return Failed(present.cause());
  for (const std::string& name : *present) {
    if (wanted->count(name) == 0 && fremovexattr(to, name.c_str()) != 0)
      return Failed("the repaired file's extended attribute " + name +
                    ", which the old file lacks, cannot be removed (" + std::strerror(errno) + ")");
  }
  for (const std::string& name : *wanted) {
    std::vector<char> value;
    if (!ReadSized(
            [&](char* into, size_t size) { return fgetxattr(from, name.c_str(), into, size); },
            value))
      return Failed("its extended attribute " + name + " cannot be read (" + std::strerror(errno) +
                    "): " + WhoMayRun(old));
    if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
      return Failed("its extended attribute " + name + " cannot be given to the repaired file (" +
                    std::strerror(errno) + "): " + WhoMayRun(old));
  }
  return {};
}

}  // namespace

Result<void> CopyAccess(int from, const struct stat& old, int to) {
  if (fchown(to, old.st_uid, old.st_gid) != 0) {
    const std::string cause = std::strerror(errno);
    return Failed("the repaired file cannot be given its owner " + UserName(old.st_uid) +
                  " and group " + GroupName(old.st_gid) + " (" + cause + "): " + WhoMayRun(old));
  }
  if (Result<void> copied = CopyAttributes(from, old, to); !copied) return copied;
  // Last: the owner's change took the set-user-ID and set-group-ID bits,
  // and the mode agrees with the ACL just copied.
  if (fchmod(to, old.st_mode & 07777) != 0)
    return Failed(std::string("the repaired file cannot be given its mode (") +
                  std::strerror(errno) + ")");
  return {};
}
