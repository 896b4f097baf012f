#include "lines/access_copy.h"

#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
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

// The inode flags that a repaired file carries over, as chattr(1) names
// them: s u c S d A t j x (secure deletion, undeletable, compressed,
// synchronous, no dump, no atime, no tail merging, data journalling, direct
// access) and C m (no copy on write, not compressed), the last two while
// the file is empty. Immutable and append-only are no such flags: a file
// that has either cannot be replaced. The others (extents, inline data,
// encryption, verity, ...) are the file system's own, or a directory's.
constexpr int kCarriedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                              FS_NOATIME_FL | FS_NOTAIL_FL | FS_JOURNAL_DATA_FL | FS_DAX_FL |
                              FS_NOCOW_FL | FS_NOCOMP_FL;

// The flags of `fd`, or 0 where its file system keeps none.
Result<int> InodeFlags(int fd) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) return flags;
  if (errno == ENOTTY || errno == ENOTSUP || errno == EINVAL || errno == ENOSYS) return 0;
  return Failed(std::string("its attribute flags cannot be read (") + std::strerror(errno) + ")");
}

// chattr's letters for `flags`, e.g. "dA".
std::string FlagLetters(int flags) {
  constexpr struct {
    int flag;
    char letter;
  } kLetters[] = {{FS_SECRM_FL, 's'},  {FS_UNRM_FL, 'u'},         {FS_COMPR_FL, 'c'},
                  {FS_SYNC_FL, 'S'},   {FS_NODUMP_FL, 'd'},       {FS_NOATIME_FL, 'A'},
                  {FS_NOTAIL_FL, 't'}, {FS_JOURNAL_DATA_FL, 'j'}, {FS_DAX_FL, 'x'},
                  {FS_NOCOW_FL, 'C'},  {FS_NOCOMP_FL, 'm'}};
  std::string letters;
  for (const auto& entry : kLetters)
    if ((flags & entry.flag) != 0) letters += entry.letter;
  return letters;
}

}  // namespace

Result<void> MayBeReplaced(int fd) {
  const Result<int> flags = InodeFlags(fd);
  if (!flags) return Failed(flags.cause());
  if ((*flags & FS_IMMUTABLE_FL) != 0)
    return Failed("is immutable (chattr +i): no one may replace it until chattr -i lifts that");
  if ((*flags & FS_APPEND_FL) != 0)
    return Failed("is append-only (chattr +a): no one may replace it until chattr -a lifts that");
  return {};
}

Result<void> CopyInodeFlags(int from, const struct stat& old, int to) {
  const Result<int> wanted = InodeFlags(from);
  if (!wanted) return Failed(wanted.cause());
  const Result<int> present = InodeFlags(to);
  if (!present) return Failed(present.cause());
  const int carried = *wanted & kCarriedFlags;
  if ((*present & kCarriedFlags) == carried) return {};
  int flags = (*present & ~kCarriedFlags) | carried;
  const bool set = ioctl(to, FS_IOC_SETFLAGS, &flags) == 0;
  const int error = errno;
  const Result<int> given = InodeFlags(to);
  if (!set || !given || (*given & kCarriedFlags) != carried)
    return Failed("its attribute flags (chattr +" + FlagLetters(carried) +
                  ") cannot be given to the repaired file (" +
                  (set ? std::string("they did not stay") : std::strerror(error)) +
                  "): " + WhoMayRun(old));
  return {};
}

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
