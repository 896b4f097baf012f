// The path of the running executable on Linux: the path it was started by
// when that names the file itself, else /proc's link, else the started path
// resolved link by link.
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/compiler.h"
#include "system/linux/linux_layer.h"

namespace {

uint32_t CopyText(char* to, uint32_t capacity, uint32_t at, const char* text) {
  const size_t n = strlen(text);
  if (at + n + 1 > capacity) return 0;
  memcpy(to + at, text, n + 1);
  return at + static_cast<uint32_t>(n);
}

// Leaves `path` in `buffer`, made absolute against the current directory,
// which the program never changes; returns its length, 0 when it does not
// fit or the current directory is unknown.
uint32_t AbsolutePath(const char* path, char* buffer, uint32_t capacity) {
  if (*path == '/') return CopyText(buffer, capacity, 0, path);
  if (getcwd(buffer, capacity) == nullptr) return 0;
  uint32_t at = static_cast<uint32_t>(strlen(buffer));
  if (buffer[at - 1] != '/') at = CopyText(buffer, capacity, at, "/");
  return at == 0 ? 0 : CopyText(buffer, capacity, at, path);
}

// The symbolic links a resolution follows at most, as the kernel does.
constexpr int kMostLinks = 40;

// The rest of the path a resolution has still to walk, and the target of a
// link met on the way. Global to keep the stack as small as the rest of the
// run needs; touched only when /proc is missing.
KESTAVON_UNTOUCHED_DATA char unresolved[kPathCapacity];
KESTAVON_UNTOUCHED_DATA char link_target[kPathCapacity];

// Needs an absolute path in `unresolved`. Leaves in `buffer` the path of the
// file it names, every symbolic link followed and every "." and ".." taken
// away, and returns its length; returns 0 when a component is missing or not
// a directory, links nest too deeply, or the result does not fit. Apart
// from its caller, so that its frame is on the stack only where /proc is
// missing, not on every run's.
[[gnu::noinline]] uint32_t ResolvePath(char* buffer, uint32_t capacity) {
  uint32_t length = 0;  // of the resolved part in `buffer`; 0 for the root
  uint32_t at = 0;      // where the unresolved part goes on
  int links = 0;
  for (;;) {
    while (unresolved[at] == '/') ++at;
    if (unresolved[at] == '\0') break;
    uint32_t end = at;
    while (unresolved[end] != '/' && unresolved[end] != '\0') ++end;
    const uint32_t n = end - at;
    const char* name = unresolved + at;
    at = end;
    if (n == 1 && name[0] == '.') continue;
    if (n == 2 && name[0] == '.' && name[1] == '.') {
      while (length > 0 && buffer[length - 1] != '/') --length;
      if (length > 0) --length;
      continue;
    }
    const uint32_t parent = length;
    if (length + 1 + n + 1 > capacity) return 0;
    buffer[length] = '/';
    memcpy(buffer + length + 1, name, n);
    length += 1 + n;
    buffer[length] = '\0';
    struct stat st;
    if (lstat(buffer, &st) != 0) return 0;
    if (S_ISLNK(st.st_mode)) {
      // The link's target takes its place at the front of what is left, and
      // a relative target goes on from the link's own directory.
      if (++links > kMostLinks) return 0;
      const ssize_t got = readlink(buffer, link_target, sizeof link_target);
      if (got <= 0) return 0;
      const size_t target = static_cast<size_t>(got);
      const size_t left = strlen(unresolved + at);
      if (target + left + 1 > sizeof link_target) return 0;
      memcpy(link_target + target, unresolved + at, left + 1);
      memcpy(unresolved, link_target, target + left + 1);
      at = 0;
      length = link_target[0] == '/' ? 0 : parent;
    } else if (!S_ISDIR(st.st_mode) && unresolved[at] != '\0') {
      return 0;  // a file where a directory must be
    }
  }
  if (length == 0) buffer[length++] = '/';
  buffer[length] = '\0';
  return length;
}

}  // namespace

uint32_t LinuxExecutablePath(char* buffer, uint32_t capacity) {
  if (capacity < 2) return 0;
  // The path the program was started by names the loaded file through the
  // same directories whenever its last component is the file itself, not a
  // link to it: its directory is then the file's, whatever links lie before.
  const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (started == nullptr || *started == '\0') started = nullptr;
  struct stat st;
  if (started != nullptr && lstat(started, &st) == 0 && S_ISREG(st.st_mode))
    return AbsolutePath(started, buffer, capacity);
  // A link, or a descriptor's path from fexecve or execveat.
  const ssize_t n = readlink("/proc/self/exe", buffer, capacity - 1);
  if (n > 0 && static_cast<uint32_t>(n) < capacity - 1) {
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
  }
  // Without /proc (a chroot, for one): the started path, resolved to the
  // file itself.
  if (started == nullptr || AbsolutePath(started, unresolved, sizeof unresolved) == 0) return 0;
  return ResolvePath(buffer, capacity);
}
