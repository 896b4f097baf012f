// The listening socket --listen makes on Linux: a numeric TCP address, or a
// Unix socket's path with its mode and owner.
#include <arpa/inet.h>
#include <errno.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include "runtime/number_text.h"
#include "system/linux/linux_layer.h"

namespace {

// The connections that may wait to be taken; the kernel holds it to
// net.core.somaxconn.
constexpr int kBacklog = 4096;

// Leaves in *address the TCP address of HOST:PORT or [IPv6]:PORT, both
// numeric, and its size in *size; false when the text is no such address.
bool TcpAddressOf(const char* text, struct sockaddr_storage* address, socklen_t* size) {
  const char* colon = strrchr(text, ':');
  if (colon == nullptr) return false;
  uint64_t port = 0;
  if (!NumberOf(colon + 1, strlen(colon + 1), 10, 65535, LeadingZeros::kRefused, &port) || port < 1)
    return false;
  char host[INET6_ADDRSTRLEN];
  const char* start = text;
  size_t length = static_cast<size_t>(colon - text);
  const bool bracketed = length >= 2 && text[0] == '[' && text[length - 1] == ']';
  if (bracketed) {
    ++start;
    length -= 2;
  }
  if (length == 0 || length >= sizeof host) return false;
  memcpy(host, start, length);
  host[length] = '\0';
  memset(address, 0, sizeof *address);
  if (bracketed) {
    auto* six = reinterpret_cast<struct sockaddr_in6*>(address);
    if (inet_pton(AF_INET6, host, &six->sin6_addr) != 1) return false;
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(static_cast<uint16_t>(port));
    *size = sizeof *six;
  } else {
    auto* four = reinterpret_cast<struct sockaddr_in*>(address);
    if (inet_pton(AF_INET, host, &four->sin_addr) != 1) return false;
    four->sin_family = AF_INET;
    four->sin_port = htons(static_cast<uint16_t>(port));
    *size = sizeof *four;
  }
  return true;
}

// The id of the user named `name`; false when there is none.
bool UserNamed(const char* name, id_t* id) {
  const struct passwd* user = getpwnam(name);
  if (user == nullptr) return false;
  *id = user->pw_uid;
  return true;
}

// The id of the group named `name`; false when there is none.
bool GroupNamed(const char* name, id_t* id) {
  const struct group* group = getgrnam(name);
  if (group == nullptr) return false;
  *id = group->gr_gid;
  return true;
}

// A user's or group's id from its number, or from its name through
// `named`; false when neither.
bool IdOf(const char* text, size_t length, bool (*named)(const char*, id_t*), id_t* id) {
  char name[256];
  if (length == 0 || length >= sizeof name) return false;
  uint64_t n = 0;
  if (NumberOf(text, length, 10, 0x7FFFFFFE, LeadingZeros::kRefused, &n)) {
    *id = static_cast<id_t>(n);
    return true;
  }
  memcpy(name, text, length);
  name[length] = '\0';
  return named(name, id);
}

// The ids USER, USER:GROUP or :GROUP names, -1 for the one it leaves as it
// is; false when it names a user or group that does not exist.
bool OwnerOf(const char* text, uid_t* user, gid_t* group) {
  *user = static_cast<uid_t>(-1);
  *group = static_cast<gid_t>(-1);
  if (text == nullptr) return true;
  const char* colon = strchr(text, ':');
  const size_t user_length = colon == nullptr ? strlen(text) : static_cast<size_t>(colon - text);
  if (user_length > 0 && !IdOf(text, user_length, UserNamed, user)) return false;
  if (colon != nullptr && !IdOf(colon + 1, strlen(colon + 1), GroupNamed, group)) return false;
  return user_length > 0 || colon != nullptr;
}

// Whether a socket lies at the path with nothing listening on it: one that
// a process which ended left behind.
bool AbandonedSocket(const struct sockaddr_un& address) {
  struct stat st;
  if (lstat(address.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
  if (probe < 0) return false;
  const bool refused =
      connect(probe, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0 &&
      errno == ECONNREFUSED;
  close(probe);
  return refused;
}

// Binds `fd` to the Unix socket's path with `mode` (or the umask's) and
// gives it to its owner; a socket left there by an ended process gives way.
int32_t BindUnixSocket(int fd, const struct sockaddr_un& address, int32_t mode, uid_t user,
                       gid_t group) {
  const auto* name = reinterpret_cast<const struct sockaddr*>(&address);
  // The mode is the socket's from its first moment, as bind makes it.
  const mode_t umask_before = mode >= 0 ? umask(static_cast<mode_t>(0777 & ~mode)) : 0;
  int bound = bind(fd, name, sizeof address);
  if (bound != 0 && errno == EADDRINUSE && AbandonedSocket(address) &&
      unlink(address.sun_path) == 0)
    bound = bind(fd, name, sizeof address);
  const int32_t code = bound == 0 ? 0 : errno;
  if (mode >= 0) umask(umask_before);
  if (code != 0) return code;
  if ((user != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
      lchown(address.sun_path, user, group) != 0) {
    const int32_t refused = errno;
    unlink(address.sun_path);
    return refused;
  }
  return 0;
}
}  // namespace

int32_t LinuxListen(const ListenRequest* request, int32_t* listener) {
  struct sockaddr_storage tcp;
  socklen_t tcp_size = 0;
  struct sockaddr_un local = {};
  const bool is_local = strchr(request->address, '/') != nullptr;
  uid_t user = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  if (is_local) {
    const size_t length = strlen(request->address);
    if (length >= sizeof local.sun_path) return kBadAddress;
    local.sun_family = AF_UNIX;
    memcpy(local.sun_path, request->address, length + 1);
    if (!OwnerOf(request->owner, &user, &group)) return kBadOwner;
  } else if (!TcpAddressOf(request->address, &tcp, &tcp_size)) {
    return kBadAddress;
  }
  int fd = socket(is_local ? AF_UNIX : tcp.ss_family, SOCK_STREAM, 0);
  if (fd < 0) return errno;
  if (const int32_t code = AboveStandardHandles(&fd)) return code;
  int32_t code;
  if (is_local) {
    code = BindUnixSocket(fd, local, request->mode, user, group);
  } else {
    // A restarted process takes its port again while the last one's
    // connections linger.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    code = bind(fd, reinterpret_cast<const struct sockaddr*>(&tcp), tcp_size) == 0 ? 0 : errno;
  }
  if (code == 0 && listen(fd, kBacklog) != 0) {
    code = errno;
    if (is_local) unlink(local.sun_path);
  }
  if (code != 0) {
    close(fd);
    return code;
  }
  *listener = fd;
  return 0;
}
