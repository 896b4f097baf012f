/*
 * Checks escaping with bytes whose meaning hangs on the encoding: 0x9B is a control alone or after
 * C2, but part of a letter after C4 in UTF-8 text. One table drives both Escaped and Quoted; the
 * other tests cover quoting, cuts at a limit and the marks byte by byte.
 */
#include "lines/quoted_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QuotedBytes, EscapesC0DelAndC1ControlsByWhetherTheTextIsUtf8) {
  // One literal is split in two because a \x escape takes every hex digit after it: \x9B2J in one
  // piece would take the 2 into the number.
  const struct {
    const char* name;
    std::string bytes;
    std::string escaped;
  } cases[] = {
      {"ASCII", "a line, 100 % plain", "a line, 100 % plain"},
      {"ESC sequence", "\x1B]0;title\x07\x1B[2J", "\\x1B]0;title\\x07\\x1B[2J"},
      {"tab, CR, LF and DEL", "a\tb\rc\nd\x7F", "a\\x09b\\x0Dc\\x0Ad\\x7F"},
      {"U+009B, CSI in UTF-8", "a\xC2\x9B[2J", "a\\xC2\\x9B[2J"},
      {"U+0085 and U+0080", "\xC2\x85\xC2\x80", "\\xC2\\x85\\xC2\\x80"},
      {"U+00A0 and U+00E9 are no controls", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
      {"0x9B continuing a UTF-8 letter", "\xC4\x9B and \xD0\x9F", "\xC4\x9B and \xD0\x9F"},
      {"8-bit CSI alone", "\x9B[2J", "\\x9B[2J"},
      {"Latin-1 text",
       "caf\xE9 \x9B"
       "2J",
       "caf\xE9 \\x9B"
       "2J"},
      // Once a text is not UTF-8, a byte that would continue a letter may
      // be a control on the terminal that shows it.
      {"not UTF-8, 0x9B within a letter too", "\xC4\x9B\xFF", "\xC4\\x9B\xFF"},
      {"CP1252 quotes", "\x93quoted\x94", "\\x93quoted\\x94"},
      {"U+009B in a text that is not UTF-8", "\xFF\xC2\x9B\x9B", "\xFF\\xC2\\x9B\\x9B"},
      {"a letter cut at the end", "\xD0\x9F\xD0", "\xD0\x9F\xD0"},
      {"three bytes of four", "ok \xF0\x9F\x98", "ok \xF0\\x9F\\x98"},
      {"a letter cut at the start", "\x9F\xD1\x80", "\\x9F\xD1\x80"},
      {"overlong form", "\xC0\x9B", "\xC0\\x9B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Escaped(c.bytes), c.escaped) << c.name;
    // Text already escaped stays as it is.
    EXPECT_EQ(Escaped(Escaped(c.bytes)), c.escaped) << c.name;
    // The limit of 100 is longer than each case, so nothing is cut, and no case holds a quote or a
    // backslash, so only the outer quotes are added.
    EXPECT_EQ(Quoted(c.bytes, 100), '"' + c.escaped + '"') << c.name;
  }
}

TEST(QuotedBytes, QuotesTheQuoteAndTheBackslashAndCutsAtTheLimit) {
  EXPECT_EQ(Quoted("say \"\\x1B\"\x1B"), "\"say \\\"\\\\x1B\\\"\\x1B\"");
  EXPECT_EQ(Escaped("say \"\\x1B\""), "say \"\\x1B\"");
  EXPECT_EQ(Quoted("abcdef", 3), "\"abc\"...");
  EXPECT_EQ(QuotedTail("abcdef", 3), "...\"def\"");
  // No cut splits a letter: the whole letter is left out.
  EXPECT_EQ(Quoted("\xC4\x9B\xC4\x9B", 3), "\"\xC4\x9B\"...");
  // The last 3 of 4 bytes would start at 1, inside the first letter, so the tail starts at 2.
  EXPECT_EQ(QuotedTail("\xC4\x9B\xC4\x9B", 3), "...\"\xC4\x9B\"");
  // A cut at 5 falls inside C2 9B, so it moves back to 4.
  EXPECT_EQ(Quoted("\x1B[2J\xC2\x9B", 5), "\"\\x1B[2J\"...");
  EXPECT_EQ(Quoted("\xE9t\xE9", 2), "\"\xE9t\"...");  // not UTF-8: cut where asked
}

TEST(QuotedBytes, MarksEachControlByte) {
  EXPECT_EQ(TerminalControls("a\x1B\xC2\x9B\xC3\xA9"),
            (std::vector<bool>{false, true, true, true, false, false}));
  EXPECT_EQ(TerminalControls(""), std::vector<bool>());
}

}  // namespace
