// The shipped program against the faults that real files and handles
// produce: a configuration that is a FIFO, one that the user may not read,
// a lines file that is a dangling link or shrinks between its size and its
// read, a reader that goes away after the first line, a closed or full
// standard error. Where a fault has to strike between two system calls, the
// program runs under ptrace and the test acts at the exit of the call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cgi_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/expected_output.h"

namespace {

const std::string kHead = "<FONT SIZE=\"2\">Head:";
const std::string kOneLine = "the one line";

// 200 lines of 10 bytes: "line 000" to "line 199".
std::string NumberedLines() {
  std::string lines;
  char line[20];  // room for any int, which the compiler cannot rule out
  for (int i = 0; i < 200; ++i) {
    std::snprintf(line, sizeof line, "line %03d\r\n", i);
    lines += line;
  }
  return lines;
}

// The lines wholly within the first `size` bytes of NumberedLines().
std::set<std::string> WholeLinesBelow(size_t size) {
  std::set<std::string> lines;
  char line[20];  // room for any int, which the compiler cannot rule out
  for (size_t i = 0; (i + 1) * 10 <= size; ++i) {
    std::snprintf(line, sizeof line, "line %03zu", i);
    lines.insert(line);
  }
  return lines;
}

// A system call at its exit, with the arguments it was made with, in the
// traced process `pid`.
struct SystemCall {
  pid_t pid;
  uint64_t number;
  uint64_t args[6];
  int64_t result;
};

// Runs the program with standard input /dev/null and standard output and
// error captured, stopping it at every system call; `at_exit` sees each
// call as it returns, with standard output's read end (which it may read
// from and close, leaving -1). With `block_faults` the program starts with
// the processor fault signals blocked, as a server's worker thread may pass
// them on. Outputs are small, so the pipes are read once the program has
// ended. Returns exit code 124 where ptrace is refused.
ChildResult RunTraced(const std::string& program, const std::string& cwd,
                      const std::function<void(const SystemCall&, int& out)>& at_exit,
                      bool block_faults = false) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) ADD_FAILURE() << "pipe";
  // Under an emulator its system calls, which the test acts on, are the
  // emulator's, one for one.
  const std::vector<std::string> command = ProgramCommand(program);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // as a server leaves it
    if (chdir(cwd.c_str()) != 0) _exit(120);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    sigset_t mask;
    sigemptyset(&mask);
    if (block_faults)
      for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaddset(&mask, fault);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(124);
    execv(argv[0], argv.data());
    _exit(123);
  }
  close(out[1]);
  close(err[1]);
  ChildResult result;
  int status = 0;
  waitpid(pid, &status, 0);  // stopped at the exec
  if (WIFEXITED(status) && WEXITSTATUS(status) == 124) {
    close(out[0]);
    close(err[0]);
    result.exit_code = 124;
    return result;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  SystemCall call = {};
  call.pid = pid;
  int signal_to_pass = 0;
  for (int stops = 0; stops < 100000; ++stops) {  // a run makes a few dozen calls
    ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(intptr_t{signal_to_pass}));
    signal_to_pass = 0;
    if (waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal_to_pass = WSTOPSIG(status);  // a signal for the program itself
      continue;
    }
    struct __ptrace_syscall_info info = {};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0)
      continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      call.number = info.entry.nr;
      for (int i = 0; i < 6; ++i) call.args[i] = info.entry.args[i];
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      call.result = info.exit.rval;
      at_exit(call, out[0]);
    }
  }
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  char buffer[65536];
  ssize_t n;
  if (out[0] >= 0) {
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
      result.out.append(buffer, static_cast<size_t>(n));
    close(out[0]);
  }
  while ((n = read(err[0], buffer, sizeof buffer)) > 0)
    result.err.append(buffer, static_cast<size_t>(n));
  close(err[0]);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

class Faults : public CgiDirectory {
 protected:
  void SetUp() override {
    SetUpTree("kestavon-faults", KESTAVON_PROGRAM);
    config_ = cgi_bin_ + "/pelko.cfg";
    lines_ = root_ + "/lines.txt";
  }

  std::string ConfigText() const { return lines_ + "\r\n" + kHead + "\r\n"; }

  // Leaves the lines file holding kOneLine and the configuration naming it,
  // then lets `arrange` change them; a file `arrange` made stays as it is.
  void Arrange(const std::function<void()>& arrange) {
    remove(config_.c_str());
    remove(lines_.c_str());
    WriteFile(lines_, kOneLine + "\r\n");
    arrange();
    if (access(config_.c_str(), F_OK) != 0) WriteFile(config_, ConfigText());
  }

  std::string config_, lines_;
};

// What a case's run must show on standard output.
enum class Shown {
  kPage,        // the page with kOneLine
  kHeadAlone,   // lines 1 to 3 alone
  kErrorPage,   // the page for a configuration that cannot be opened
  kNothing,     //
  kLineOrStop,  // the page with one of `lines`, or lines 1 to 3 and code 100
};

// How a run must end.
struct Outcome {
  int exit_code = 0, signal = 0;
  Shown shown = Shown::kPage;
  int report = 0;  // the code the report names; 0 for none; -1 for a handle not captured
  std::set<std::string> lines = {};
};

void ExpectOutcome(const Outcome& expected, const ChildResult& r) {
  EXPECT_EQ(r.signal, expected.signal);
  if (expected.shown == Shown::kLineOrStop) {
    // A whole line of what is left, or the stop for a read past the end.
    if (r.exit_code == 0) {
      std::string shown;
      ASSERT_TRUE(ShownLine(r.out, kHead, &shown)) << r.out;
      EXPECT_EQ(expected.lines.count(shown), 1u) << shown;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exit_code, 100);
      EXPECT_EQ(r.out, kHeader + kHead + "\r\n");
      EXPECT_EQ(ReportedCode(r.err), 100) << r.err;
    }
    return;
  }
  EXPECT_EQ(r.exit_code, expected.exit_code);
  switch (expected.shown) {
    case Shown::kPage:
      EXPECT_EQ(r.out, Page(kHead, kOneLine));
      break;
    case Shown::kHeadAlone:
      EXPECT_EQ(r.out, kHeader + kHead + "\r\n");
      break;
    case Shown::kErrorPage:
      EXPECT_EQ(r.out, ErrorPage());
      break;
    case Shown::kNothing:
    case Shown::kLineOrStop:
      EXPECT_EQ(r.out, "");  // for the closed pipe: after the line the test took
      break;
  }
  if (expected.report > 0) {
    EXPECT_EQ(ReportedCode(r.err), expected.report) << r.err;
  } else if (expected.report == 0) {
    EXPECT_EQ(r.err, "");
  }
}

// Feeds `bytes` into the FIFO `path` a few at a time once a reader has
// opened it; gives up when none comes within ten seconds.
void WriteSlowly(const std::string& path, const std::string& bytes) {
  int fd = -1;
  for (int tries = 0; tries < 1000 && fd < 0; ++tries) {
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO until the reader is there
    if (fd < 0) usleep(10000);
  }
  if (fd < 0) return;
  fcntl(fd, F_SETFL, 0);
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - at);
    if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
    usleep(20000);
  }
  close(fd);
}

// Whether process `pid` is inside an open call, by /proc/<pid>/syscall.
bool InsideOpen(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
#ifdef SYS_open
  if (number == SYS_open) return true;
#endif
  return number == SYS_openat;
}

}  // namespace

TEST_F(Faults, EndAsTheFilesAndHandlesDecide) {
  struct Case {
    const char* name;
    std::function<void()> arrange = [] {};
    Handle out = {}, err = {};
    bool as_nobody = false;
    Outcome outcome = {};
  };
  const Case cases[] = {
      {.name = "configuration a FIFO, written slowly",
       .arrange = [&] { ASSERT_EQ(mkfifo(config_.c_str(), 0644), 0); }},
      {.name = "configuration unreadable to the user",
       .arrange = [&] { WriteFile(config_, ConfigText(), 0600); },
       .as_nobody = true,
       .outcome = {.shown = Shown::kErrorPage}},
      {.name = "lines file a dangling symbolic link",
       .arrange =
           [&] {
             remove(lines_.c_str());
             ASSERT_EQ(symlink((root_ + "/gone.txt").c_str(), lines_.c_str()), 0);
           },
       .outcome = {.exit_code = 2, .shown = Shown::kHeadAlone, .report = 2}},
      {.name = "standard error closed on a normal end",
       .err = {Handle::kClosed, ""},
       .outcome = {.report = -1}},
      {.name = "standard error closed, standard output a full disk",
       .out = {Handle::kFile, "/dev/full"},
       .err = {Handle::kClosed, ""},
       .outcome = {.exit_code = 28, .shown = Shown::kNothing, .report = -1}},
      {.name = "standard error a full disk, the lines file missing",
       .arrange = [&] { remove(lines_.c_str()); },
       .err = {Handle::kFile, "/dev/full"},
       .outcome = {.exit_code = 2, .shown = Shown::kHeadAlone, .report = -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arrange(c.arrange);
    if (c.as_nobody && !RunningAsRoot()) chmod(config_.c_str(), 0);  // unreadable to us too
    struct stat st;
    const bool fifo = stat(config_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    ChildOptions options = Options();
    options.out = c.out;
    options.err = c.err;
    options.as_nobody = c.as_nobody;
    std::thread writer;
    if (fifo) writer = std::thread(WriteSlowly, config_, ConfigText());
    const ChildResult r = RunChild(options);
    if (writer.joinable()) writer.join();
    ExpectOutcome(c.outcome, r);
  }
}

TEST_F(Faults, EndAsAChangeBetweenTwoSystemCallsDecides) {
  const std::string numbered = NumberedLines();
  // Truncates the lines file to `size` as the call that takes its size
  // (a seek to the end of a file the program opened) returns.
  int truncations = 0;
  auto shrink_after_size = [this, &truncations](off_t size) {
    return [this, &truncations, size](const SystemCall& call, int&) {
      if (call.number == SYS_lseek && call.args[0] > 2 && call.args[2] == SEEK_END &&
          call.result > size) {
        ASSERT_EQ(truncate(lines_.c_str(), size), 0);
        ++truncations;
      }
    };
  };
  struct Case {
    const char* name;
    bool numbered_lines = false;
    // Sees every system call of the program as it returns, with standard
    // output's read end.
    std::function<void(const SystemCall&, int&)> at_exit;
    int truncations = 0;  // how often at_exit must have cut the file
    Outcome outcome = {};
  };
  const Case cases[] = {
      {.name = "lines file emptied after its size",
       .numbered_lines = true,
       .at_exit = shrink_after_size(0),
       .truncations = 1,
       .outcome = {.exit_code = 100, .shown = Shown::kHeadAlone, .report = 100}},
      {.name = "lines file cut to its first half after its size",
       .numbered_lines = true,
       .at_exit = shrink_after_size(1000),
       .truncations = 1,
       .outcome = {.shown = Shown::kLineOrStop, .lines = WholeLinesBelow(1000)}},
      {.name = "lines file cut inside a line after its size",
       .numbered_lines = true,
       .at_exit = shrink_after_size(1005),
       .truncations = 1,
       .outcome = {.shown = Shown::kLineOrStop, .lines = WholeLinesBelow(1005)}},
      {.name = "standard output a pipe closed after the first line",
       .at_exit =
           [](const SystemCall& call, int& out) {
             if (call.number != SYS_write || call.args[0] != 1 || out < 0) return;
             char buffer[256];
             const ssize_t n = read(out, buffer, sizeof buffer);  // the line just written
             EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
                       "Content-type: text/html\r\n");
             close(out);
             out = -1;
           },
       .outcome = {.exit_code = 32, .shown = Shown::kNothing, .report = 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arrange([&] {
      if (c.numbered_lines) WriteFile(lines_, numbered);
    });
    const int truncations_before = truncations;
    const ChildResult r = RunTraced(program_, elsewhere_, c.at_exit);
    if (r.exit_code == 124) GTEST_SKIP() << "ptrace is refused here";
    EXPECT_EQ(truncations - truncations_before, c.truncations);
    ExpectOutcome(c.outcome, r);
  }
}

TEST_F(Faults, AConfigurationFifoWithoutAWriterWaitsUntilTheServerEndsTheProgram) {
  Arrange([&] { ASSERT_EQ(mkfifo(config_.c_str(), 0644), 0); });
  const std::string out = root_ + "/out", err = root_ + "/err";
  const std::vector<std::string> command = ProgramCommand(program_);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in_fd = open("/dev/null", O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || chdir(elsewhere_.c_str()) != 0) _exit(120);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execv(argv[0], argv.data());
    _exit(123);
  }
  bool waiting = false;
  for (int tries = 0; tries < 500 && !(waiting = InsideOpen(pid)); ++tries) usleep(10000);
  EXPECT_TRUE(waiting) << "never seen inside the open";
  kill(pid, SIGTERM);  // as a server's timeout would
  int status = 0;
  waitpid(pid, &status, 0);
  ChildResult r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  ExpectOutcome({.exit_code = -1, .signal = SIGTERM, .shown = Shown::kNothing}, r);
}

// The instructions poked into the program are x86-64's, and under an
// emulator they would be the emulator's.
#if defined(__x86_64__) && !defined(KESTAVON_EMULATOR)
namespace {

// Writes `bytes` over the traced process's code at `address`.
void PokeCode(pid_t pid, uintptr_t address, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size(); at += sizeof(long)) {
    errno = 0;
    long word = ptrace(PTRACE_PEEKTEXT, pid, address + at, nullptr);
    ASSERT_EQ(errno, 0) << "peek";
    std::memcpy(&word, bytes.data() + at, std::min(sizeof word, bytes.size() - at));
    ASSERT_EQ(ptrace(PTRACE_POKETEXT, pid, address + at, word), 0) << "poke";
  }
}

// Needs the traced process stopped at a system call's exit. Makes it run
// mmap(nullptr, 2 pages, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0) through
// the instruction it has just run, and leaves it stopped at that call's
// exit, with the call's result in *mapped.
void MapTwoPages(pid_t pid, int fd, uintptr_t* mapped) {
  struct user_regs_struct regs;
  ASSERT_EQ(ptrace(PTRACE_GETREGS, pid, nullptr, &regs), 0);
  errno = 0;
  const long before = ptrace(PTRACE_PEEKTEXT, pid, regs.rip - 2, nullptr);
  ASSERT_EQ(before & 0xFFFF, 0x050F) << "not behind a syscall instruction";
  regs.rip -= 2;
  regs.rax = SYS_mmap;
  regs.rdi = 0;
  regs.rsi = 8192;
  regs.rdx = PROT_READ | PROT_EXEC;
  regs.r10 = MAP_SHARED;
  regs.r8 = static_cast<unsigned long long>(fd);
  regs.r9 = 0;
  ASSERT_EQ(ptrace(PTRACE_SETREGS, pid, nullptr, &regs), 0);
  for (int stop = 0; stop < 2; ++stop) {  // its entry, then its exit
    int status = 0;
    ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80));
  }
  ASSERT_EQ(ptrace(PTRACE_GETREGS, pid, nullptr, &regs), 0);
  ASSERT_LT(regs.rax, -4096ull) << "mmap failed";
  *mapped = regs.rax;
}

// A processor fault the test makes the program raise, given the program
// stopped at a system call's exit and a handle of its on a short file.
struct ForcedFault {
  const char* name;
  std::function<void(pid_t pid, int fd)> force;
  int exit_code;
  const char* exception;
};

// Makes the program's next instructions, where the call returns to, `code`.
std::function<void(pid_t, int)> Instructions(const std::string& code) {
  return [code](pid_t pid, int) {
    struct user_regs_struct regs;
    ASSERT_EQ(ptrace(PTRACE_GETREGS, pid, nullptr, &regs), 0);
    PokeCode(pid, regs.rip, code);
  };
}

}  // namespace

// A parent may start the program with the fault signals blocked (a server
// that spawns from a worker thread passes its mask on, and exec keeps it);
// a fault of the program's own instructions still ends it with its report.
TEST_F(Faults, OfTheProgramsOwnInstructionsAreReportedThoughTheParentBlockedThem) {
  const ForcedFault faults[] = {
      {"SIGSEGV: a read of address 0", Instructions(std::string("\x8A\x04\x25\0\0\0\0", 7)), 216,
       "C0000005"},
      {"SIGFPE: a division by zero", Instructions("\x31\xC9\xF7\xF1"), 200, "C000009B"},
      {"SIGILL: an undefined instruction", Instructions("\x0F\x0B"), 217, "C000001C"},
      {"SIGBUS: a jump into a mapped page past the file's end",
       [](pid_t pid, int fd) {
         uintptr_t mapped = 0;
         MapTwoPages(pid, fd, &mapped);
         struct user_regs_struct regs;
         ASSERT_EQ(ptrace(PTRACE_GETREGS, pid, nullptr, &regs), 0);
         regs.rip = mapped + 4096;
         ASSERT_EQ(ptrace(PTRACE_SETREGS, pid, nullptr, &regs), 0);
       },
       216, "C0000005"},
  };
  WriteFile(lines_, kOneLine + "\r\n");
  WriteFile(config_, ConfigText());
  for (const ForcedFault& fault : faults) {
    for (const bool blocked : {false, true}) {
      SCOPED_TRACE(std::string(fault.name) + (blocked ? ", blocked by the parent" : ""));
      // Forced once the lines file is open and its size taken.
      bool forced = false;
      const ChildResult r = RunTraced(
          program_, elsewhere_,
          [&](const SystemCall& call, int&) {
            if (forced || call.number != SYS_lseek || call.args[0] <= 2 || call.args[2] != SEEK_END)
              return;
            forced = true;
            fault.force(call.pid, static_cast<int>(call.args[0]));
          },
          blocked);
      if (r.exit_code == 124) GTEST_SKIP() << "ptrace is refused here";
      EXPECT_TRUE(forced);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.exit_code, fault.exit_code);
      EXPECT_EQ(r.out, kHeader + kHead + "\r\n");
      ParsedReport report;
      ASSERT_TRUE(ParseReport(r.err, &report)) << r.err;
      EXPECT_EQ(report.code, fault.exit_code);
      EXPECT_EQ(report.exception, fault.exception);
      EXPECT_EQ(report.check_file, "");
    }
  }
}
#endif

// A standard handle that is a regular file at the file size limit: the write
// fails with EFBIG (27) as a write to a full disk fails, and the program is
// not killed by the limit's signal.
TEST_F(Faults, AWriteAtTheFileSizeLimitFailsAsAnyWriteDoes) {
  const std::string out_file = root_ + "/out", err_file = root_ + "/err";
  const std::string page = Page(kHead, kOneLine);
  struct Case {
    const char* name;
    bool out_to_file, err_to_file;
    rlim_t limit;  // bytes
    bool lines_missing;
    int exit_code;
    std::string out, err;  // what the files or pipes hold; err "report": a report of exit_code
  };
  const Case cases[] = {
      {"standard output reaches the limit", true, false, 10, false, 27, page.substr(0, 10),
       "report"},
      {"standard output and error at the limit", true, true, 0, false, 27, "", ""},
      {"standard error at the limit, the lines file missing", false, true, 0, true, 2,
       kHeader + kHead + "\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(config_, ConfigText());
    remove(lines_.c_str());
    if (!c.lines_missing) WriteFile(lines_, kOneLine + "\r\n");
    ChildOptions options = Options();
    if (c.out_to_file) options.out = {Handle::kFile, out_file};
    if (c.err_to_file) options.err = {Handle::kFile, err_file};
    const rlim_t limit = c.limit;
    options.before_exec = [limit] {
      signal(SIGXFSZ, SIG_DFL);  // as a server leaves it
      const struct rlimit size = {limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(125);
    };
    const ChildResult r = RunChild(options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(c.out_to_file ? ReadFile(out_file) : r.out, c.out);
    const std::string err = c.err_to_file ? ReadFile(err_file) : r.err;
    if (c.err == "report") {
      EXPECT_EQ(ReportedCode(err), c.exit_code) << err;
    } else {
      EXPECT_EQ(err, c.err);
    }
  }
}
