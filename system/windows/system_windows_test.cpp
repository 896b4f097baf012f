// The Windows system layer, on the real system: files, sharing, pipes,
// standard handles, exit statuses and structured exceptions.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cfloat>
#include <string>
#include <vector>

#include "runtime/startup.h"
#include "system/system.h"
#include "tests/support/platform_layer.h"

namespace {

class WindowsLayer : public testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH], dir[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    ASSERT_NE(GetTempFileNameA(temp, "kst", 0, dir), 0u);
    DeleteFileA(dir);
    ASSERT_TRUE(CreateDirectoryA(dir, nullptr));
    dir_ = dir;
  }
  void TearDown() override {
    for (const std::string& name : made_) {
      SetFileAttributesA(Path(name.c_str()).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(Path(name.c_str()).c_str());
    }
    RemoveDirectoryA(dir_.c_str());
  }
  std::string Path(const char* name) const { return dir_ + "\\" + name; }
  void Make(const char* name, const std::string& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    const HANDLE file = CreateFileA(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    attributes, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    CloseHandle(file);
    made_.push_back(name);
  }
  std::string dir_;
  std::vector<std::string> made_;
};

}  // namespace

TEST_F(WindowsLayer, OpensOnlyExistingFilesAndNeverADirectory) {
  int32_t handle = -1;
  EXPECT_EQ(OpenForReading(Path("missing"), &handle), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA(Path("missing").c_str()), INVALID_FILE_ATTRIBUTES);  // not created
  EXPECT_EQ(OpenForReading(Path("none\\f"), &handle), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(OpenForReading(dir_, &handle), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenPath(dir_, &handle), ERROR_ACCESS_DENIED);
  Make("f", "0123456789");
  // A name that holds a NUL is no file's, not the file its first part names.
  EXPECT_EQ(OpenForReading(Path("f") + std::string(1, '\0') + "x", &handle), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(handle, -1);

  // Forward slashes work as the system's own separators do.
  std::string forward = Path("f");
  for (char& c : forward)
    if (c == '\\') c = '/';
  ASSERT_EQ(OpenPath(forward, &handle), 0);
  EXPECT_GT(handle, kStdError);
  ExpectSeekToEnd(handle, 10);
  EXPECT_EQ(L().Close(handle), 0);
  EXPECT_EQ(L().Close(handle), ERROR_INVALID_HANDLE);
}

// For a run as a user other than root, as on Windows itself: wine run as
// root writes a read-only file, and the test is skipped there.
TEST_F(WindowsLayer, OpensToReadWithTheFirstReadAndReadsAtAPosition) {
  Make("f", "0123456789");
  char buffer[4];
  uint32_t got = 0;
  int32_t handle = -1, read_code = -1;
  const std::string path = Path("f");
  ASSERT_EQ(L().OpenAndRead(path.c_str(), static_cast<uint32_t>(path.size()), &handle, buffer,
                            sizeof buffer, &got, &read_code),
            0);
  EXPECT_EQ(read_code, 0);
  EXPECT_EQ(std::string(buffer, got), "0123");
  EXPECT_EQ(L().ReadAt(handle, 8, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "89");
  EXPECT_EQ(L().ReadAt(handle, 10, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(L().Close(handle), 0);
  EXPECT_EQ(L().OpenAndRead(dir_.c_str(), static_cast<uint32_t>(dir_.size()), &handle, buffer,
                            sizeof buffer, &got, &read_code),
            ERROR_ACCESS_DENIED);
}

TEST_F(WindowsLayer, OpensAReadOnlyFileForReadingOnly) {
  Make("read-only", "x", FILE_ATTRIBUTE_READONLY);
  const HANDLE probe =
      CreateFileA(Path("read-only").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    GTEST_SKIP() << "this system lets the process write a read-only file (wine run as root)";
  }
  int32_t handle = -1;
  EXPECT_EQ(OpenPath(Path("read-only"), &handle), ERROR_ACCESS_DENIED);
  ASSERT_EQ(OpenForReading(Path("read-only"), &handle), 0);
  EXPECT_EQ(L().Close(handle), 0);
}

TEST_F(WindowsLayer, DeniesNothingAndIsDeniedWhatOthersDeny) {
  Make("f", "x");
  int32_t handle = -1;
  // Open read-write, the file stays open to others for reading and writing.
  ASSERT_EQ(OpenPath(Path("f"), &handle), 0);
  const HANDLE other =
      CreateFileA(Path("f").c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  CloseHandle(other);
  EXPECT_EQ(L().Close(handle), 0);

  // Held elsewhere without sharing, it opens in neither mode.
  const HANDLE holder =
      CreateFileA(Path("f").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenForReading(Path("f"), &handle), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(OpenPath(Path("f"), &handle), ERROR_SHARING_VIOLATION);
  CloseHandle(holder);
}

TEST(WindowsSystem, APipeEndsWhenItsWriterGoesAndCannotBePositioned) {
  HANDLE reader, writer;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(writer, "abc", 3, &n, nullptr));
  CloseHandle(writer);
  const int32_t handle = static_cast<int32_t>(reinterpret_cast<intptr_t>(reader));
  int64_t at = -1;
  EXPECT_EQ(L().SeekToEnd(handle, &at), ERROR_SEEK_ON_DEVICE);
  EXPECT_EQ(at, -1);
  char buffer[8];
  uint32_t got = 0;
  EXPECT_EQ(L().Read(handle, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "abc");
  got = 99;
  EXPECT_EQ(L().Read(handle, buffer, sizeof buffer, &got), 0);  // ERROR_BROKEN_PIPE
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(L().Close(handle), 0);
}

TEST(WindowsSystem, WritesReachTheStandardHandleAndFailWithTheSystemsCode) {
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE reader, writer;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  SetStdHandle(STD_OUTPUT_HANDLE, writer);
  EXPECT_EQ(L().Write(kStdOutput, "abc", 3), 0);
  char buffer[3];
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(reader, buffer, 3, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "abc");
  CloseHandle(reader);
  const int32_t no_reader = L().Write(kStdOutput, "abc", 3);
  EXPECT_TRUE(no_reader == ERROR_NO_DATA || no_reader == ERROR_BROKEN_PIPE) << no_reader;
  CloseHandle(writer);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);  // as a process started without one
  EXPECT_EQ(L().Write(kStdOutput, "abc", 3), ERROR_INVALID_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
}

TEST(WindowsSystem, KnowsTheExecutablesPathAsTheAnsiFunctionsNameIt) {
  char expected[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, expected, MAX_PATH);
  ASSERT_GT(n, 0u);
  char path[kPathCapacity];
  EXPECT_EQ(L().ExecutablePath(path, sizeof path), n);
  EXPECT_EQ(std::string(path), std::string(expected, n));
  EXPECT_EQ(L().ExecutablePath(path, 4), 0u);  // does not fit
  EXPECT_STREQ(L().path_separators, "\\/");
}

// Even an address whose low 32 bits are all zero.
TEST(WindowsSystem, LocationsAreNeverZero) {
  EXPECT_NE(L().CodeLocation(0), 0u);
  EXPECT_NE(L().CodeLocation(uintptr_t{1} << 32), 0u);
}

TEST(WindowsSystemDeathTest, ExitCodesKeepAll32Bits) {
  EXPECT_EXIT(L().Exit(0), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(L().Exit(216), testing::ExitedWithCode(216), "");
  EXPECT_EXIT(L().Exit(1450), testing::ExitedWithCode(1450), "");
  EXPECT_EXIT(L().Exit(-2), testing::ExitedWithCode(-2), "");
}

namespace {

volatile double zero_point = 0.0;

// A later vectored handler: goes on after the exception, as a handler of
// the program's own would.
LONG CALLBACK ContinueAfter(EXCEPTION_POINTERS*) {
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

// A floating-point division by zero, where the program has made it trap, is
// named by the code the system gives it (Windows's own).
TEST(WindowsFaultsDeathTest, AFloatingPointDivisionByZeroWhereItTraps) {
  EXPECT_EXIT(
      {
        StartProgram();
        _controlfp(_EM_INEXACT | _EM_UNDERFLOW | _EM_OVERFLOW | _EM_INVALID | _EM_DENORMAL,
                   _MCW_EM);  // division by zero traps
        zero_point = 1.0 / zero_point;
      },
      testing::ExitedWithCode(200), "^Runtime error 200 at \\w+ \\(Exception C0000095\\) TID");
}

// Exceptions that are no fault of the program's instructions reach the
// handlers after it, with no report: Ctrl-C as the system raises it, a
// message for a debugger, and an exception a program raises for itself.
TEST(WindowsFaultsDeathTest, PassOnWhatIsNoFault) {
  for (DWORD code :
       {DWORD{DBG_CONTROL_C}, DWORD{DBG_CONTROL_BREAK}, DWORD{0x40010006}, DWORD{0xE0000001}}) {
    EXPECT_EXIT(
        {
          StartProgram();
          AddVectoredExceptionHandler(0, ContinueAfter);
          RaiseException(code, 0, 0, nullptr);
          ExitProcess(7);
        },
        testing::ExitedWithCode(7), "^$")
        << std::hex << code;
  }
}
