/*
 * Checks how paths are split and resolved, the latter against a real directory tree under /tmp,
 * and how line ends are trimmed.
 */
#include "lines/file_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "lines/line_end.h"

namespace {

TEST(FilePath, DirectoryAndNameOfEveryKindOfPath) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  };
  for (const Case& c :
       {Case{"lines.txt", ".", "lines.txt"}, Case{"/lines.txt", "/", "lines.txt"},
        Case{"/srv/www/lines.txt", "/srv/www", "lines.txt"},
        Case{"www/lines.txt", "www", "lines.txt"}, Case{"./.lines", ".", ".lines"}}) {
    EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
    EXPECT_EQ(NameOf(c.path), c.name) << c.path;
  }
}

TEST(FilePath, ReachedFromFollowsEachDirectoryAsTheKernelDoes) {
  // root/cgi/link -> root/data/sub: "link/.." is root/data, not root/cgi.
  char room[] = "/tmp/kestavon-reached-XXXXXX";
  ASSERT_NE(mkdtemp(room), nullptr);
  // ReachedFrom gives paths with their links resolved, so the expected prefix must be canonical
  // too; with a linked /tmp every case but the last would fail otherwise.
  const std::string root = std::filesystem::canonical(room).string();
  std::filesystem::create_directories(root + "/cgi");
  std::filesystem::create_directories(root + "/data/sub");
  std::filesystem::create_directory_symlink(root + "/data/sub", root + "/cgi/link");
  // The target is relative to root/data, so a result of root/data/sub for this name would show
  // that the final link was followed.
  std::filesystem::create_symlink("sub", root + "/data/last");
  const struct {
    const char* path;
    std::string reached;
  } cases[] = {
      {"lines.txt", root + "/cgi/lines.txt"},
      {"link/../lines.txt", root + "/data/lines.txt"},
      {"../data/./last", root + "/data/last"},  // a link at the end stays
      {"link/..", root + "/data"},
      {"link/", root + "/data/sub"},
      {"none/lines.txt", ""},
  };
  // For "link/../lines.txt" realpath gets "link/..", goes through the link to root/data/sub and
  // then up to root/data. No lines.txt is ever created: the directories alone must exist.
  for (const auto& c : cases) EXPECT_EQ(ReachedFrom(root + "/cgi", c.path), c.reached) << c.path;
  std::filesystem::remove_all(root);
}

TEST(LineEnd, TrimsEveryCrAndLfAtTheEndOnly) {
  EXPECT_EQ(TrimLineEnd("report\r\n"), "report");
  EXPECT_EQ(TrimLineEnd("report\n\r\n"), "report");
  EXPECT_EQ(TrimLineEnd("a\rb\nc"), "a\rb\nc");
  EXPECT_EQ(TrimLineEnd("\r\n"), "");
  EXPECT_EQ(TrimLineEnd(""), "");
}

}  // namespace
