// The shipped program reads the pelko.cfg beside the executable file the
// system loaded, however it was started: by an absolute or a relative path,
// through symbolic links to the file or to directories on the way, through
// a hard link, from a descriptor; with /proc and without it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/cgi_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/expected_output.h"

namespace {

const std::string kLine = "the one line";

// How a case starts the program.
enum class Start {
  kPath,                 // execv of the path
  kDescriptor,           // fexecve of the file the path names, closed on exec
  kDirectoryDescriptor,  // execveat of the path's last component from its
                         // directory's descriptor, closed on exec
};

struct Case {
  const char* name;
  std::string path;  // under the tree's root, or relative to `cwd`
  std::string cwd;   // under the tree's root
  std::string read;  // the folder whose pelko.cfg the program reads; "" for none
  Start start = Start::kPath;
  const char* read_without_proc = nullptr;  // where that differs without /proc
};

// The page head of the pelko.cfg in `folder`, which tells which one was read.
std::string HeadOf(const std::string& folder) {
  return "<FONT SIZE=\"2\">pelko.cfg of " + folder + ":";
}

// Without /proc the path of a descriptor tells nothing: the program's
// directory cannot be told, and it shows the page for a missing pelko.cfg.
const char* const kNoneWithoutProc = "";

class ExecutablePath : public CgiDirectory {
 protected:
  // The tree, beside cgi-bin/kestavon (the file, with the pelko.cfg to be
  // read) and elsewhere/ (where the program is run from):
  //   links/relative -> ../cgi-bin/kestavon, links/absolute -> the file's
  //   absolute path, links/chain -> relative;
  //   linked-cgi-bin -> cgi-bin;
  //   deep/up -> ../links, deep/cgi -> ../cgi-bin, and deep/cgi-bin/, where
  //   a lexical ".." after deep/cgi would lead;
  //   hard/kestavon, a hard link of the file.
  // Every folder holds a pelko.cfg of its own.
  void SetUp() override {
    SetUpTree("kestavon-exe-path", KESTAVON_PROGRAM);
    WriteFile(root_ + "/lines.txt", kLine + "\r\n");
    for (const char* folder : {"links", "deep", "deep/cgi-bin", "hard"})
      ASSERT_EQ(mkdir((root_ + "/" + folder).c_str(), 0755), 0);
    Link("../cgi-bin/kestavon", "links/relative");
    Link(program_, "links/absolute");
    Link("relative", "links/chain");
    Link("cgi-bin", "linked-cgi-bin");
    Link("../links", "deep/up");
    Link("../cgi-bin", "deep/cgi");
    ASSERT_EQ(link(program_.c_str(), (root_ + "/hard/kestavon").c_str()), 0);
    for (const char* folder : {"cgi-bin", "elsewhere", "links", "deep", "deep/cgi-bin", "hard"}) {
      WriteFile(root_ + "/" + folder + "/pelko.cfg",
                root_ + "/lines.txt\r\n" + HeadOf(folder) + "\r\n");
    }
  }

  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (root_ + "/" + name).c_str()), 0) << name;
  }

  // Runs the case's start, after `prepare` in the child.
  ChildResult RunCase(const Case& c, void (*prepare)()) const {
    ChildOptions options;
    const std::string path = c.path[0] == '/' ? root_ + c.path : c.path;
    options.argv = ProgramCommand(path);
    options.cwd = root_ + "/" + c.cwd;
    // Everything the child needs is made here: it allocates nothing.
    const Start start = c.start;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    options.before_exec = [prepare, start, path, folder, name] {
      if (prepare != nullptr) prepare();
      char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
      if (start == Start::kDescriptor) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) fexecve(fd, argv, environ);
        _exit(127);
      }
      if (start == Start::kDirectoryDescriptor) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) syscall(SYS_execveat, fd, name.c_str(), argv, environ, 0);
        _exit(127);
      }
    };
    return RunChild(options);
  }

  // Runs every case, after `prepare` in the child, and checks it read the
  // pelko.cfg it should; `without_proc` picks the column that applies.
  void RunAll(void (*prepare)(), bool without_proc) const {
    const Case cases[] = {
        {"by absolute path", "/cgi-bin/kestavon", "elsewhere", "cgi-bin"},
        {"by relative path", "../cgi-bin/kestavon", "elsewhere", "cgi-bin"},
        {"by its name alone, from its folder", "kestavon", "cgi-bin", "cgi-bin"},
        {"through a link with a relative target", "/links/relative", "elsewhere", "cgi-bin"},
        {"through a link with an absolute target", "/links/absolute", "elsewhere", "cgi-bin"},
        {"through a chain of links", "/links/chain", "elsewhere", "cgi-bin"},
        {"through a link by relative path", "chain", "links", "cgi-bin"},
        {"through a linked folder", "/linked-cgi-bin/kestavon", "elsewhere", "cgi-bin"},
        {"through a link in a linked folder", "/deep/up/relative", "elsewhere", "cgi-bin"},
        {"through '..' after a linked folder", "/deep/cgi/../cgi-bin/kestavon", "elsewhere",
         "cgi-bin"},
        {"through '..' after a linked folder, then a link", "/deep/cgi/../links/chain", "deep",
         "cgi-bin"},
        {"through a hard link", "/hard/kestavon", "elsewhere", "hard"},
        {"through a hard link by relative path", "../hard/kestavon", "elsewhere", "hard"},
        {"by fexecve", "/cgi-bin/kestavon", "elsewhere", "cgi-bin", Start::kDescriptor,
         kNoneWithoutProc},
        {"by execveat from its folder's descriptor", "/cgi-bin/kestavon", "elsewhere", "cgi-bin",
         Start::kDirectoryDescriptor, kNoneWithoutProc},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // An emulator is started by a path, never by a handle on its program.
      if (UnderEmulator() && c.start != Start::kPath) continue;
      const ChildResult r = RunCase(c, prepare);
      if (r.exit_code == 125) GTEST_SKIP() << "cannot hide /proc here: " << r.err;
      const std::string read =
          without_proc && c.read_without_proc != nullptr ? c.read_without_proc : c.read;
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, read.empty() ? ErrorPage() : Page(HeadOf(read), kLine));
      EXPECT_EQ(r.err, "");
    }
  }
};

// In a mount namespace of the child's own, covers /proc with an empty
// file system; exits 125 when that cannot be done.
void HideProc() {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
    dprintf(2, "%s", strerror(errno));
    _exit(125);
  }
  if (access("/proc/self/exe", F_OK) == 0) _exit(125);
}

}  // namespace

TEST_F(ExecutablePath, IsTheLoadedFilesHoweverTheProgramWasStarted) {
  RunAll(nullptr, false);
}

TEST_F(ExecutablePath, IsTheSameWithoutProc) {
  if (!RunningAsRoot()) GTEST_SKIP() << "hiding /proc needs root";
  RunAll(HideProc, true);
}
