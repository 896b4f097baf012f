/*
 * Compares quoted words and finished commands with their exact expected text, then has a real bash
 * read each quoted word back to the bytes it came from. Both checks run on the same table row, so
 * a wrong spelling and a wrong reading are told apart. It needs bash on the PATH and a writable
 * /tmp.
 */
#include "lines/shell_quote.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// What bash makes of `word` as a word of a command.
std::string AsBashReadsIt(const std::string& word) {
  char script[] = "/tmp/kestavon-lines-shell-XXXXXX";
  const int fd = mkstemp(script);
  if (fd < 0) return "(no script)";
  close(fd);
  // The word goes through a script file because popen hands its command to sh, which may not read
  // $'...'. The unnamed stream closes at the end of this statement, so the script is complete
  // before bash starts. printf %s adds no newline, so a final LF in the output is the word's own.
  std::ofstream(script, std::ios::binary) << "printf %s " << word << "\n";
  std::string said;
  if (FILE* bash = popen((std::string("bash ") + script).c_str(), "r")) {
    char bytes[256];
    for (size_t got; (got = std::fread(bytes, 1, sizeof bytes, bash)) > 0;) said.append(bytes, got);
    pclose(bash);
  }
  std::remove(script);
  return said;
}

TEST(ShellQuote, NamesTheVeryBytesAndShowsNoControlByte) {
  const struct {
    const char* name;
    std::string word;
    std::string quoted;
  } cases[] = {
      {"plain", "/srv/site/lines.txt", "'/srv/site/lines.txt'"},
      {"blanks and shell bytes", "a b;$x`y`\\", "'a b;$x`y`\\'"},
      {"single quote", "it's", "'it'\\''s'"},
      {"UTF-8 letters", "caf\xC3\xA9 \xC4\x9B", "'caf\xC3\xA9 \xC4\x9B'"},
      {"LF", "a\nb", "$'a\\012b'"},
      {"LF at the end", "a\n", "$'a\\012'"},
      {"ESC and BEL", "\x1B]0;t\x07", "$'\\033]0;t\\007'"},
      {"digits after a control",
       "\x01"
       "777",
       "$'\\001777'"},
      {"U+009B",
       "a\xC2\x9B"
       "2J",
       "$'a\\302\\2332J'"},
      {"8-bit 0x9B",
       "a\x9B"
       "2J",
       "$'a\\2332J'"},
      {"Latin-1", "caf\xE9", "$'caf\\351'"},
      {"quote and backslash beside a control", "it's\\\t", "$'it\\'s\\\\\\011'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShellQuoted(c.word), c.quoted) << c.name;
    EXPECT_EQ(AsBashReadsIt(ShellQuoted(c.word)), c.word) << c.name;
  }
}

// The remark depends on $' standing first or after a blank: in the last case it follows the letter
// a, so none is added.
TEST(ShellQuote, ACommandWithADollarQuotedWordSaysItIsForBash) {
  EXPECT_TRUE(NeedsBash("chmod a+rx " + ShellQuoted("\n")));
  EXPECT_FALSE(NeedsBash("chmod a+rx " + ShellQuoted("n")));
  EXPECT_EQ(ShellCommand("chmod a+rx " + ShellQuoted("/srv/a")), "chmod a+rx '/srv/a'");
  EXPECT_EQ(ShellCommand("chmod a+rx " + ShellQuoted("/srv/a\n")),
            "chmod a+rx $'/srv/a\\012'  # for bash, which reads $'...'");
  EXPECT_EQ(ShellCommand(ShellQuoted("\x1B")), "$'\\033'  # for bash, which reads $'...'");
  // A $' inside a single-quoted word is no such word.
  EXPECT_EQ(ShellCommand("kestavon-lines fix " + ShellQuoted("/srv/a$'b")),
            "kestavon-lines fix '/srv/a$'\\''b'");
}

}  // namespace
