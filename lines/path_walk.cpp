#include "lines/path_walk.h"

#include <endian.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "lines/file_path.h"

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows

// Write and search: what changing the names in a directory takes.
constexpr unsigned kChange = 3;

// The users whose placing of a name the caller has to trust anyway.
bool Trusted(uid_t user, uid_t caller) {
  return user == caller || user == 0;
}

std::string UserName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "user " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// Whether a user other than `caller` and root may be in `gid`: a listed
// member, or a user whose own group it is. A group the database does not
// hold may be anyone's.
bool HasOtherMember(gid_t gid, uid_t caller) {
  const group* entry = getgrgid(gid);
  if (entry == nullptr) return true;
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    const passwd* user = getpwnam(*member);
    if (user == nullptr || !Trusted(user->pw_uid, caller)) return true;
  }
  bool other = false;
  setpwent();
  while (const passwd* user = getpwent())
    if (user->pw_gid == gid && !Trusted(user->pw_uid, caller)) other = true;
  endpwent();
  return other;
}

// One entry of an access ACL as the kernel stores it.
struct AclEntry {
  uint16_t tag;
  uint16_t permissions;
  uint32_t id;
};
constexpr uint16_t kAclUser = 0x02, kAclGroupOwner = 0x04, kAclGroup = 0x08, kAclMask = 0x10;

// The entries of the access ACL of `directory`; none when it has none. Sets
// `unreadable` when it cannot be told.
std::vector<AclEntry> AccessAcl(int directory, bool& unreadable) {
  std::vector<AclEntry> entries;
  // An O_PATH descriptor has no xattr calls of its own; its /proc name has.
  const std::string path = "/proc/self/fd/" + std::to_string(directory);
  std::vector<unsigned char> bytes(4 + 8 * 32);
  ssize_t size;
  while ((size = getxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size())) <
             0 &&
         errno == ERANGE)
    bytes.resize(bytes.size() * 2);
  if (size < 0) {
    unreadable = errno != ENODATA && errno != ENOTSUP;
    return entries;
  }
  for (size_t at = 4; at + 8 <= static_cast<size_t>(size); at += 8) {
    AclEntry entry;
    std::memcpy(&entry.tag, &bytes[at], 2);
    std::memcpy(&entry.permissions, &bytes[at + 2], 2);
    std::memcpy(&entry.id, &bytes[at + 4], 4);
    entries.push_back({le16toh(entry.tag), le16toh(entry.permissions), le32toh(entry.id)});
  }
  return entries;
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& words) {
  std::string said;
  for (size_t i = 0; i < words.size(); ++i)
    said += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
  return said;
}

std::string Joined(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// A directory the walk stands in.
struct Place {
  FileDescriptor fd;
  struct stat status;
  std::string path;
  std::string writers;  // OtherWriters
};

// Opens `name` (an absolute path or ".") as the place the walk starts from.
bool Start(Place& place, const char* name, uid_t caller) {
  place.fd = FileDescriptor(open(name, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!place.fd || fstat(place.fd.get(), &place.status) != 0) return false;
  if (name[0] == '/') {
    place.path = name;
  } else {
    std::vector<char> here(PATH_MAX);
    if (getcwd(here.data(), here.size()) == nullptr) return false;
    place.path = here.data();
  }
  place.writers = OtherWriters(place.fd.get(), place.status, caller);
  return true;
}

// Whether the name whose status is `entry`, in `place`, could have been
// placed or replaced by no user but `caller` and root.
bool EntryTrusted(const Place& place, const struct stat& entry, uid_t caller) {
  if (place.writers.empty()) return true;
  // In a sticky directory only a name's owner and the directory's may
  // rename or remove the name.
  return (place.status.st_mode & S_ISVTX) != 0 && Trusted(place.status.st_uid, caller) &&
         Trusted(entry.st_uid, caller);
}

// Puts the names of `path` before those still to walk.
void Prepend(const std::string& path, std::deque<std::string>& rest) {
  std::vector<std::string> names;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    names.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  rest.insert(rest.begin(), names.begin(), names.end());
}

// The link's target; empty when it cannot be read.
std::string LinkTarget(int link) {
  std::vector<char> target(PATH_MAX);
  const ssize_t size = readlinkat(link, "", target.data(), target.size());
  return size > 0 ? std::string(target.data(), static_cast<size_t>(size)) : std::string();
}

// Past a directory another user can change no link is followed: the kernel
// walks the directories that remain, but the last name, at once. Gives false
// where it cannot (a link on the way, or no openat2): the walk then goes on
// name by name and names what it meets.
bool WalkWithoutLinks(Place& place, std::deque<std::string>& rest) {
  if (rest.size() < 2) return true;
  std::string tail, path = place.path;
  for (size_t i = 0; i + 1 < rest.size(); ++i) {
    tail += (i == 0 ? "" : "/") + rest[i];
    if (rest[i] == "..")
      path = DirectoryOf(path);
    else if (!rest[i].empty() && rest[i] != ".")
      path = Joined(path, rest[i]);
  }
  open_how how = {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  FileDescriptor directory(
      static_cast<int>(syscall(SYS_openat2, place.fd.get(), tail.c_str(), &how, sizeof how)));
  struct stat status;
  if (!directory || fstat(directory.get(), &status) != 0) return false;
  place.fd = std::move(directory);
  place.status = status;
  place.path = path;
  rest.erase(rest.begin(), rest.end() - 1);
  return true;
}

}  // namespace

std::string OtherWriters(int directory, const struct stat& status, uid_t caller) {
  std::vector<std::string> writers;
  // The owner may give itself the right whenever it likes.
  if (!Trusted(status.st_uid, caller)) writers.push_back("its owner " + UserName(status.st_uid));
  bool unreadable = false;
  const std::vector<AclEntry> acl = AccessAcl(directory, unreadable);
  if (unreadable) writers.push_back("whom its ACL (which cannot be read) names");
  // With an ACL, the group bits of the mode are its mask.
  unsigned mask = (status.st_mode >> 3) & 7, group_owner = mask;
  for (const AclEntry& entry : acl) {
    if (entry.tag == kAclMask) mask = entry.permissions;
    if (entry.tag == kAclGroupOwner) group_owner = entry.permissions;
  }
  if ((group_owner & mask & kChange) == kChange && HasOtherMember(status.st_gid, caller))
    writers.push_back("the group " + GroupName(status.st_gid));
  for (const AclEntry& entry : acl) {
    if ((entry.permissions & mask & kChange) != kChange) continue;
    if (entry.tag == kAclUser && !Trusted(entry.id, caller))
      writers.push_back(UserName(entry.id) + " (an ACL entry)");
    if (entry.tag == kAclGroup && HasOtherMember(entry.id, caller))
      writers.push_back("the group " + GroupName(entry.id) + " (an ACL entry)");
  }
  if ((status.st_mode & kChange) == kChange) writers.push_back("every user");
  return Listed(writers);
}

Walk WalkPath(const std::string& path, uid_t caller) {
  Walk walk;
  Place here;
  if (path.empty() || !Start(here, path[0] == '/' ? "/" : ".", caller)) {
    walk.error = path.empty() ? ENOENT : errno;
    return walk;
  }
  std::deque<std::string> rest;
  Prepend(path, rest);
  // Whether every name so far was the caller's or root's to place; if not,
  // the first directory where another user could.
  bool trusted = true;
  std::string changed_at, changed_by;
  int links = 0;
  std::string name = ".";
  while (!rest.empty()) {
    name = rest.front();
    rest.pop_front();
    if (name.empty() || name == ".") {
      name = ".";
      if (!rest.empty()) continue;
    }
    FileDescriptor entry(openat(here.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!entry || fstat(entry.get(), &status) != 0) {
      walk.error = errno;
      return walk;
    }
    const bool entry_trusted = trusted && EntryTrusted(here, status, caller);
    if (trusted && !entry_trusted) {
      changed_at = here.path;
      changed_by = here.writers;
    }
    if (S_ISLNK(status.st_mode)) {
      if (!entry_trusted) {
        walk.error = ELOOP;
        walk.placed = PlacedLink{Joined(here.path, name), changed_at, changed_by};
        return walk;
      }
      const std::string target = LinkTarget(entry.get());
      if (++links > kMaxLinks || target.empty()) {
        walk.error = target.empty() ? ENOENT : ELOOP;
        return walk;
      }
      Prepend(target, rest);
      if (target[0] == '/' && !Start(here, "/", caller)) {
        walk.error = errno;
        return walk;
      }
      name = ".";
      continue;
    }
    if (rest.empty()) break;
    if (!S_ISDIR(status.st_mode)) {
      walk.error = ENOTDIR;
      return walk;
    }
    here.fd = std::move(entry);
    here.status = status;
    here.path = name == ".." ? DirectoryOf(here.path) : Joined(here.path, name);
    here.writers = OtherWriters(here.fd.get(), status, caller);
    trusted = entry_trusted;
    if (!trusted && WalkWithoutLinks(here, rest))
      here.writers = OtherWriters(here.fd.get(), here.status, caller);
  }
  walk.reached = WalkedPath{std::move(here.fd), here.path, name};
  return walk;
}

std::string PlacedLinkMessage(const PlacedLink& placed, uid_t caller) {
  return placed.link + " is " + PlacedLinkDanger(placed, caller);
}

std::string PlacedLinkDanger(const PlacedLink& placed, uid_t caller) {
  return std::string("a symbolic link ") +
         (DirectoryOf(placed.link) == placed.directory ? "in " : "under ") + placed.directory +
         ", which " + placed.writers + " can write: a user other than " +
         (caller == 0 ? "root" : UserName(caller) + " and root") + " can point it at any file";
}

std::string WalkedFile(const WalkedPath& walked) {
  if (walked.name == ".") return walked.directory_path;
  if (walked.name == "..") return DirectoryOf(walked.directory_path);
  return Joined(walked.directory_path, walked.name);
}
