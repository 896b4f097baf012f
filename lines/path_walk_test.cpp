#include "lines/path_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A folder of the caller's own, the working directory while a test runs,
// removed at the end, with the names each test makes in it. The tests walk
// relative paths: under an emulator's library prefix (qemu -L), an absolute
// path may lead into the prefix rather than to the system's root.
class PathWalk : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "path-walk-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    ASSERT_EQ(chdir(pattern.c_str()), 0);
    base_ = std::filesystem::current_path().string();
  }
  void TearDown() override {
    std::filesystem::current_path(before_);
    std::filesystem::remove_all(base_);
  }

  // The absolute path of `name`, as a walk names it.
  std::string At(const std::string& name) const { return base_ + "/" + name; }
  void Folder(const std::string& name, mode_t mode = 0755) const {
    ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
    ASSERT_EQ(chmod(name.c_str(), mode), 0);
  }
  void File(const std::string& name) const { std::ofstream(name) << "a\r\n"; }
  void Link(const std::string& name, const std::string& target) const {
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
  }
  // Whether the root that open("/") gives holds the working directory.
  bool RootHoldsTheFolder() const {
    const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat held, folder;
    const bool holds = root >= 0 && fstatat(root, base_.c_str() + 1, &held, 0) == 0 &&
                       stat(".", &folder) == 0 && held.st_dev == folder.st_dev &&
                       held.st_ino == folder.st_ino;
    if (root >= 0) close(root);
    return holds;
  }

  std::filesystem::path before_ = std::filesystem::current_path();
  std::string base_;
};

TEST_F(PathWalk, EndsInTheDirectoryThatHoldsTheLastName) {
  Folder("dir");
  Folder("dir/sub");
  File("dir/sub/file");
  Link("link", "dir/sub");
  Link("dir/relative", "../link/file");
  const struct {
    std::string path, directory, name;
  } cases[] = {
      {"dir/./sub/../sub//file", At("dir/sub"), "file"},
      {"link/file", At("dir/sub"), "file"},
      {"dir/relative", At("dir/sub"), "file"},
      {"dir/sub/", At("dir/sub"), "."},
      {"dir/..", At("dir"), ".."},
  };
  for (const auto& c : cases) {
    const Walk walk = WalkPath(c.path, geteuid());
    EXPECT_EQ(walk.error, 0) << c.path;
    EXPECT_FALSE(walk.placed) << c.path;
    EXPECT_EQ(walk.reached.directory_path, c.directory) << c.path;
    EXPECT_EQ(walk.reached.name, c.name) << c.path;
  }
}

TEST_F(PathWalk, AnAbsolutePathOrLinkStartsAtTheRoot) {
  if (!RootHoldsTheFolder())
    GTEST_SKIP() << "\"/\" is not the system's root here (an emulator's prefix)";
  Folder("dir");
  File("dir/file");
  Link("absolute", At("dir/file"));
  for (const std::string& path : {At("dir/file"), std::string("absolute"), At("absolute")}) {
    const Walk walk = WalkPath(path, geteuid());
    EXPECT_EQ(walk.error, 0) << path;
    EXPECT_EQ(walk.reached.directory_path, At("dir")) << path;
    EXPECT_EQ(WalkedFile(walk.reached), At("dir/file")) << path;
  }
  const Walk root = WalkPath("/", geteuid());
  EXPECT_EQ(root.error, 0);
  EXPECT_EQ(WalkedFile(root.reached), "/");
}

TEST_F(PathWalk, FailsWithTheErrorOfTheStepThatFails) {
  File("file");
  Link("loop-a", "loop-b");
  Link("loop-b", "loop-a");
  Link("empty", "missing");
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {"missing/file", ENOENT}, {"empty", ENOENT}, {"file/file", ENOTDIR},
      {"loop-a", ELOOP},        {"", ENOENT},
  };
  for (const auto& c : cases) {
    const Walk walk = WalkPath(c.path, geteuid());
    EXPECT_EQ(walk.error, c.error) << c.path;
    EXPECT_FALSE(walk.placed) << c.path;
  }
}

TEST_F(PathWalk, NoLinkIsFollowedPastADirectoryAnotherUserCanChange) {
  // Every user may rename or remove the names in "open": even the
  // caller's own link there may be another's by now. In the sticky folder
  // only the caller could have placed its link.
  Folder("open", 0777);
  Folder("open/x");
  Folder("open/x/y");
  File("open/x/y/file");
  Link("open/link", "x");
  Link("open/x/y/link", "file");
  Link("open/x/to-y", "y");
  Folder("sticky", 01777);
  Link("sticky/link", "../open/x/y/file");
  const struct {
    std::string path, link, directory;
  } refused[] = {
      {"open/link/y/file", At("open/link"), At("open")},
      {"open/x/y/link", At("open/x/y/link"), At("open")},
      {"open/x/../x/y/link", At("open/x/y/link"), At("open")},
      // The kernel's walk of the rest meets the link; the walk name by name
      // names it.
      {"open/x/to-y/file", At("open/x/to-y"), At("open")},
  };
  for (const auto& c : refused) {
    const Walk walk = WalkPath(c.path, geteuid());
    EXPECT_EQ(walk.error, ELOOP) << c.path;
    ASSERT_TRUE(walk.placed) << c.path;
    EXPECT_EQ(walk.placed->link, c.link);
    EXPECT_EQ(walk.placed->directory, c.directory);
    EXPECT_EQ(walk.placed->writers, "every user");
  }
  EXPECT_EQ(PlacedLinkMessage(*WalkPath("open/x/y/link", geteuid()).placed, 0),
            At("open/x/y/link") + " is a symbolic link under " + At("open") +
                ", which every user can write: a user other than root can point it at any file");
  for (const char* path : {"open/x/y/file", "sticky/link"}) {
    const Walk walk = WalkPath(path, geteuid());
    EXPECT_EQ(walk.error, 0) << path;
    EXPECT_EQ(WalkedFile(walk.reached), At("open/x/y/file")) << path;
  }
}

}  // namespace
