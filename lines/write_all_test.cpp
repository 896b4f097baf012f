#include "lines/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "lines/file_descriptor.h"

namespace {

// Makes every later write(2) of this process take no byte and return 0, as
// a device or a file system may.
bool WritesTakeNothing() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),  // "error 0": a return of 0
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                              filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The child's status when it cannot set the filter.
constexpr int kNoFilter = 2;

TEST(WriteAll, AWriteThatTakesNoByteFailsRatherThanBeingTriedForever) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const FileDescriptor read_end(ends[0]), write_end(ends[1]);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);  // a loop that tries forever ends here, by SIGALRM
    if (!WritesTakeNothing()) _exit(kNoFilter);
    _exit(WriteAll(write_end.get(), "a line") == EIO ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  // qemu-user, for one, lets no process set a filter.
  if (WEXITSTATUS(status) == kNoFilter) GTEST_SKIP() << "no system-call filter can be set here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WriteAll, GivesTheErrorOfTheWriteThatFailed) {
  const FileDescriptor full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  EXPECT_EQ(WriteAll(full.get(), "a line"), ENOSPC);
  EXPECT_EQ(WriteAll(full.get(), ""), 0);  // nothing to write: no write at all
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const FileDescriptor read_end(ends[0]), write_end(ends[1]);
  ASSERT_EQ(WriteAll(write_end.get(), "a line"), 0);
  char got[16] = {};
  EXPECT_EQ(read(read_end.get(), got, sizeof got), 6);
  EXPECT_STREQ(got, "a line");
}

}  // namespace
