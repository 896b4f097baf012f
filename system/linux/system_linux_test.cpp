// The Linux system layer, on the real system: files, handles, exit statuses
// and processor faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/startup.h"
#include "system/system.h"
#include "tests/support/platform_layer.h"

namespace {

class LinuxLayer : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestavon-layer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  void Make(const char* name, const std::string& bytes) const {
    const int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  std::string dir_;
};

}  // namespace

TEST_F(LinuxLayer, OpensOnlyExistingFilesAndNeverADirectory) {
  int32_t handle = -1;
  EXPECT_EQ(OpenForReading(Path("missing"), &handle), ENOENT);
  EXPECT_EQ(access(Path("missing").c_str(), F_OK), -1);  // not created
  EXPECT_EQ(OpenForReading(dir_, &handle), EISDIR);
  EXPECT_EQ(OpenPath(dir_, &handle), EISDIR);
  EXPECT_EQ(OpenForReading("", &handle), ENOENT);
  Make("f", "0123456789");
  // A name that holds a NUL is no file's, not the file its first part names.
  EXPECT_EQ(OpenForReading(Path("f") + std::string(1, '\0') + "x", &handle), ENOENT);
  EXPECT_EQ(handle, -1);

  ASSERT_EQ(OpenPath(Path("f"), &handle), 0);
  ExpectSeekToEnd(handle, 10);
  EXPECT_EQ(L().Close(handle), 0);
  EXPECT_EQ(L().Close(handle), EBADF);
}

TEST_F(LinuxLayer, OpensToReadWithTheFirstReadAndRefusesADirectoryThere) {
  Make("f", "0123456789");
  char buffer[4];
  uint32_t got = 0;
  int32_t handle = -1, read_code = -1;
  const auto open_and_read = [&](const std::string& path) {
    return L().OpenAndRead(path.c_str(), static_cast<uint32_t>(path.size()), &handle, buffer,
                           sizeof buffer, &got, &read_code);
  };
  ASSERT_EQ(open_and_read(Path("f")), 0);
  EXPECT_EQ(read_code, 0);
  EXPECT_EQ(std::string(buffer, got), "0123");
  // The handle reads on from there, and reads at a position without moving.
  EXPECT_EQ(L().ReadAt(handle, 8, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "89");
  EXPECT_EQ(L().Read(handle, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "4567");
  EXPECT_EQ(L().ReadAt(handle, 10, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(L().Close(handle), 0);

  // A directory is refused as Open refuses it, and no handle is left open.
  const int next = dup(0);
  close(next);
  handle = -1;
  EXPECT_EQ(open_and_read(dir_), EISDIR);
  EXPECT_EQ(handle, -1);
  const int after = dup(0);
  EXPECT_EQ(after, next);
  close(after);
  EXPECT_EQ(open_and_read(Path("missing")), ENOENT);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(L().ReadAt(fds[0], 0, buffer, sizeof buffer, &got), ESPIPE);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(LinuxLayer, NeverGivesAStandardHandleToAFile) {
  Make("f", "x");
  const std::string path = Path("f");
  EXPECT_EXIT(
      {
        close(0);
        close(2);
        int32_t handle = -1;
        if (OpenPath(path, &handle) != 0) _exit(1);
        if (handle <= 2) _exit(2);
        if (fcntl(0, F_GETFD) != -1 || fcntl(2, F_GETFD) != -1) _exit(3);  // still closed
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(LinuxSystem, WritesReachTheHandleAndFailWithTheSystemsCode) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(L().Write(fds[1], "abc", 3), 0);
  char buffer[3];
  EXPECT_EQ(read(fds[0], buffer, 3), 3);
  close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(L().Write(fds[1], "abc", 3), EPIPE);
  signal(SIGPIPE, SIG_DFL);
  close(fds[1]);
  EXPECT_EQ(L().Write(fds[1], "abc", 3), EBADF);
}

TEST(LinuxSystem, KnowsTheExecutablesPath) {
  // The path may pass through linked folders, but it names the loaded file.
  char path[4096];
  const uint32_t n = L().ExecutablePath(path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::strlen(path), n);
  EXPECT_EQ(path[0], '/');
  struct stat named, loaded;
  ASSERT_EQ(stat(path, &named), 0) << path;
#if KESTAVON_UNDER_EMULATOR
  // qemu-user answers a readlink of /proc/self/exe with the emulated
  // program, and a stat of it with qemu itself.
  char loaded_path[4096];
  const ssize_t got = readlink("/proc/self/exe", loaded_path, sizeof loaded_path - 1);
  ASSERT_GT(got, 0);
  loaded_path[got] = '\0';
  ASSERT_EQ(stat(loaded_path, &loaded), 0);
#else
  ASSERT_EQ(stat("/proc/self/exe", &loaded), 0);
#endif
  EXPECT_EQ(named.st_dev, loaded.st_dev);
  EXPECT_EQ(named.st_ino, loaded.st_ino);
  EXPECT_EQ(L().ExecutablePath(path, 4), 0u);  // does not fit
}

TEST(LinuxSystem, ExitStatusNeverReadsAsSuccessForAStop) {
  EXPECT_EXIT(L().Exit(0), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(L().Exit(216), testing::ExitedWithCode(216), "");
  EXPECT_EXIT(L().Exit(256), testing::ExitedWithCode(255), "");
  EXPECT_EXIT(L().Exit(-1), testing::ExitedWithCode(255), "");
}

TEST(LinuxSystem, LocationsAreNeverZero) {
  EXPECT_NE(L().CodeLocation(0), 0u);
  EXPECT_NE(L().CodeLocation(reinterpret_cast<uintptr_t>(&L)), 0u);
}

// What a death by a signal that dumps core leaves on standard error: nothing,
// or under qemu-user its own line saying so.
#if KESTAVON_UNDER_EMULATOR
constexpr char kCoreDumpNote[] = "^(qemu: uncaught target signal [0-9]+ .*)?$";
#else
constexpr char kCoreDumpNote[] = "^$";
#endif

TEST(LinuxFaultsDeathTest, SignalsFromOutsideKeepTheirDefaultAction) {
#if !KESTAVON_UNDER_EMULATOR
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
  EXPECT_EXIT(
      {
        StartProgram();
        raise(SIGINT);
      },
      testing::KilledBySignal(SIGINT), "^$");
  EXPECT_EXIT(
      {
        StartProgram();
        kill(getpid(), SIGSEGV);  // sent, not raised by an instruction
        pause();
      },
      testing::KilledBySignal(SIGSEGV), kCoreDumpNote);
  EXPECT_EXIT(
      {
        StartProgram();
        raise(SIGTERM);
      },
      testing::KilledBySignal(SIGTERM), "^$");
}

namespace {

// Whether `handle` is a socket that listens.
bool Listens(int32_t handle) {
  int listening = 0;
  socklen_t size = sizeof listening;
  return getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening;
}

int32_t ListenAt(const std::string& address, int32_t* handle, int32_t mode = -1,
                 const char* owner = nullptr) {
  const ListenRequest request = {address.c_str(), mode, owner};
  return L().Listen(&request, handle);
}

// A Unix socket at `path` that was bound and closed: left behind with no
// process listening on it; or one still listening when `listening`.
int LeaveSocket(const std::string& path, bool listening) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  if (listening) {
    EXPECT_EQ(listen(fd, 1), 0);
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

TEST(LinuxSystem, AnAddressToListenOnIsNumericWithAPort) {
  for (const char* address :
       {"127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:09000",
        "127.0.0.1:+80", "localhost:9000", "::1:9000", "[::1]", "[127.0.0.1]:9000", "[::1:9000",
        "1.2.3:9000", "[]:9000", ":9000", "[::1%lo]:9000"}) {
    int32_t handle = -1;
    EXPECT_EQ(ListenAt(address, &handle), kBadAddress) << address;
    EXPECT_EQ(handle, -1);
  }
  int32_t handle = -1;
  EXPECT_EQ(ListenAt("/" + std::string(sizeof(sockaddr_un::sun_path), 'x'), &handle), kBadAddress);
}

TEST(LinuxSystem, ListensOnTcpAddresses) {
  for (const char* host : {"127.0.0.1", "[::1]"}) {
    int32_t handle = -1;
    // A port the system hands out, free again.
    const int probe = socket(host[0] == '[' ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    struct sockaddr_storage own = {};
    own.ss_family = host[0] == '[' ? AF_INET6 : AF_INET;
    socklen_t size = own.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (own.ss_family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&own)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    else
      reinterpret_cast<sockaddr_in6*>(&own)->sin6_addr = in6addr_loopback;
    if (bind(probe, reinterpret_cast<sockaddr*>(&own), size) != 0) {
      close(probe);
      continue;  // no IPv6 here
    }
    getsockname(probe, reinterpret_cast<sockaddr*>(&own), &size);
    const uint16_t port =
        ntohs(own.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&own)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&own)->sin_port);
    close(probe);
    const std::string address = std::string(host) + ":" + std::to_string(port);
    ASSERT_EQ(ListenAt(address, &handle), 0) << address;
    EXPECT_GT(handle, 2);
    EXPECT_TRUE(Listens(handle));
    int32_t again = -1;
    EXPECT_EQ(ListenAt(address, &again), EADDRINUSE);
    close(handle);
  }
}

TEST_F(LinuxLayer, ListensOnAUnixSocketWithItsModeAndOwner) {
  int32_t handle = -1;
  const mode_t umask_before = umask(027);
  ASSERT_EQ(ListenAt(Path("k.sock"), &handle, 0604,
                     (std::to_string(getuid()) + ":" + std::to_string(getgid())).c_str()),
            0);
  EXPECT_TRUE(Listens(handle));
  struct stat st;
  ASSERT_EQ(lstat(Path("k.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(umask(umask_before), 027u) << "the umask was left changed";
  // One process listens there now: a second start is refused.
  int32_t again = -1;
  EXPECT_EQ(ListenAt(Path("k.sock"), &again), EADDRINUSE);
  close(handle);
  // Left behind with nothing listening, it is taken over.
  ASSERT_EQ(ListenAt(Path("k.sock"), &handle, 0660), 0);
  ASSERT_EQ(lstat(Path("k.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  close(handle);
  LeaveSocket(Path("left.sock"), false);
  EXPECT_EQ(ListenAt(Path("left.sock"), &handle), 0);
  close(handle);
  // Any other file is kept.
  Make("file", "keep me");
  EXPECT_EQ(ListenAt(Path("file"), &handle), EADDRINUSE);
  std::string kept(7, '\0');
  const int fd = open(Path("file").c_str(), O_RDONLY);
  EXPECT_EQ(read(fd, kept.data(), kept.size()), 7);
  close(fd);
  EXPECT_EQ(kept, "keep me");
  // A directory that is missing.
  EXPECT_EQ(ListenAt(Path("no/k.sock"), &handle), ENOENT);
}

TEST_F(LinuxLayer, ASocketsOwnerIsAUserOrAGroupThatExists) {
  int32_t handle = -1;
  // 2^32 is no id: 32 bits would read it as 0, root.
  for (const char* owner : {"no-such-user-here", ":no-such-group-here", "", ":", "0:x-no",
                            "4294967296", ":4294967296"}) {
    EXPECT_EQ(ListenAt(Path("k.sock"), &handle, -1, owner), kBadOwner) << owner;
    EXPECT_NE(access(Path("k.sock").c_str(), F_OK), 0) << "made for " << owner;
  }
  // An owner that exists but that the caller may not give it: the socket
  // does not stay.
  if (getuid() != 0) {
    EXPECT_EQ(ListenAt(Path("k.sock"), &handle, -1, "0"), EPERM);
    EXPECT_NE(access(Path("k.sock").c_str(), F_OK), 0);
  }
}
