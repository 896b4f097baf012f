// The Linux system layer, on the real system: files, handles, exit statuses
// and processor faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/startup.h"
#include "runtime/system.h"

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

const SystemLayer& L() {
  return kPlatformSystem;
}

int32_t OpenPath(const std::string& path, OpenMode mode, int32_t* handle) {
  return L().Open(path.c_str(), static_cast<uint32_t>(path.size()), mode, handle);
}

}  // namespace

TEST_F(LinuxLayer, OpensOnlyExistingFilesAndNeverADirectory) {
  int32_t handle = -1;
  EXPECT_EQ(OpenPath(Path("missing"), OpenMode::kReadOnly, &handle), ENOENT);
  EXPECT_EQ(access(Path("missing").c_str(), F_OK), -1);  // not created
  EXPECT_EQ(OpenPath(dir_, OpenMode::kReadOnly, &handle), EISDIR);
  EXPECT_EQ(OpenPath(dir_, OpenMode::kReadWrite, &handle), EISDIR);
  EXPECT_EQ(OpenPath("", OpenMode::kReadOnly, &handle), ENOENT);
  Make("f", "0123456789");
  // A name that holds a NUL is no file's, not the file its first part names.
  EXPECT_EQ(OpenPath(Path("f") + std::string(1, '\0') + "x", OpenMode::kReadOnly, &handle), ENOENT);
  EXPECT_EQ(handle, -1);

  ASSERT_EQ(OpenPath(Path("f"), OpenMode::kReadWrite, &handle), 0);
  int64_t at = -1;
  EXPECT_EQ(L().Seek(handle, 0, SeekFrom::kEnd, &at), 0);
  EXPECT_EQ(at, 10);
  EXPECT_EQ(L().Seek(handle, 4, SeekFrom::kStart, &at), 0);
  char buffer[16];
  uint32_t got = 0;
  EXPECT_EQ(L().Read(handle, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "456789");
  EXPECT_EQ(L().Read(handle, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(L().Seek(handle, -1, SeekFrom::kStart, &at), EINVAL);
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
        if (OpenPath(path, OpenMode::kReadWrite, &handle) != 0) _exit(1);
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
