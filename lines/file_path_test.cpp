#include "lines/file_path.h"

#include <gtest/gtest.h>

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

TEST(LineEnd, TrimsEveryCrAndLfAtTheEndOnly) {
  EXPECT_EQ(TrimLineEnd("report\r\n"), "report");
  EXPECT_EQ(TrimLineEnd("report\n\r\n"), "report");
  EXPECT_EQ(TrimLineEnd("a\rb\nc"), "a\rb\nc");
  EXPECT_EQ(TrimLineEnd("\r\n"), "");
  EXPECT_EQ(TrimLineEnd(""), "");
}

}  // namespace
