/*
 * Checks how wide and UTF-8 text is recognised, how text is converted to UTF-8 through iconv, and
 * how the commands offered to the user are worded. The recognition tests run tables of named rows:
 * Widened builds wide input from ASCII, and NameOf turns a finding into one string, so that a
 * single comparison covers its name, its mark and the name iconv gets. The conversion tests go
 * through the real iconv, so they need its charsets on the system that runs them.
 */
#include "lines/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `text`, ASCII alone, in UTF-16 or UTF-32 of either byte order.
std::string Widened(const std::string& text, size_t width, bool little_endian) {
  std::string wide;
  for (const char c : text) {
    // Starts as all NULs and takes the letter at its lowest byte: 'a' in four bytes is 61 00 00 00
    // little-endian and 00 00 00 61 big-endian.
    std::string unit(width, '\0');
    unit[little_endian ? 0 : width - 1] = c;
    wide += unit;
  }
  return wide;
}

std::string NameOf(const std::string& bytes) {
  const std::optional<WideEncoding> found = FindWideEncoding(bytes);
  if (!found) return "none";
  return std::string(found->name) + (found->marked ? " by its mark" : "") + ", from " +
         std::string(found->From());
}

// The rows without a mark reach the counting of NULs. A single 'a' in UTF-16LE is two bytes, too
// short for the UTF-32 checks; with no LF one NUL is enough, and it lies at an odd offset. The
// Cyrillic row has 5 NULs in 9 pairs, all at odd offsets, and an LF with a NUL after it. In "a NUL
// b NUL CR LF" the NULs also keep to one side, but the LF has none beside it, which makes it 8-bit
// text.
TEST(TextEncoding, FindsWideTextsByTheirMarkOrTheirNulBytes) {
  const std::string lines = "one line\r\nand another\r\n";
  const struct {
    const char* name;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"UTF-16LE marked", "\xFF\xFE" + Widened(lines, 2, true),
       "UTF-16LE by its mark, from UTF-16"},
      {"UTF-16BE marked", "\xFE\xFF" + Widened(lines, 2, false),
       "UTF-16BE by its mark, from UTF-16"},
      {"UTF-32LE marked", std::string("\xFF\xFE\0\0", 4) + Widened(lines, 4, true),
       "UTF-32LE by its mark, from UTF-32"},
      {"UTF-32BE marked", std::string("\0\0\xFE\xFF", 4) + Widened(lines, 4, false),
       "UTF-32BE by its mark, from UTF-32"},
      {"UTF-16LE", Widened(lines, 2, true), "UTF-16LE, from UTF-16LE"},
      {"UTF-16BE", Widened(lines, 2, false), "UTF-16BE, from UTF-16BE"},
      {"UTF-32LE", Widened(lines, 4, true), "UTF-32LE, from UTF-32LE"},
      {"UTF-32BE", Widened(lines, 4, false), "UTF-32BE, from UTF-32BE"},
      // Letters beyond Latin-1 have no NUL; the line ends and spaces still do.
      {"UTF-16LE Cyrillic", std::string("\x1F\x04\x40\x04 \0\x38\x04\r\0\n\0\x38\x04\r\0\n\0", 18),
       "UTF-16LE, from UTF-16LE"},
      // No LF to tell the text by: one line, CR alone ending each, one letter.
      {"UTF-16LE, one line", Widened("one line", 2, true), "UTF-16LE, from UTF-16LE"},
      {"UTF-16BE, CR alone", Widened("one\rtwo\r", 2, false), "UTF-16BE, from UTF-16BE"},
      {"UTF-16LE, one letter", Widened("a", 2, true), "UTF-16LE, from UTF-16LE"},
      {"UTF-32LE, one letter", Widened("a", 4, true), "UTF-32LE, from UTF-32LE"},
      {"8-bit", lines, "none"},
      {"8-bit, one line", "one line", "none"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + lines, "none"},
      // NUL bytes alone do not make a wide text.
      {"NULs everywhere", std::string(64, '\0'), "none"},
      {"NULs on one side, no LF beside one", std::string("a\0b\0\r\n", 6), "none"},
      {"NULs on one side, too few of them, no LF", "a\0" + std::string(200, 'x'), "none"},
      {"NULs on both sides", std::string("a\0\n\0\0b\r\n", 8), "none"},
      {"empty", "", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameOf(c.bytes), c.expected) << c.name;
}

// IsPrintableUtf8 steps forward by this length, so a wrong one would make it skip bytes or start
// inside a character. The overlong rows encode the highest value that a shorter form can hold:
// U+007F in two bytes, U+07FF in three, U+FFFF in four. F4 90 80 80 is one past the last code
// point, F4 8F BF BF.
TEST(TextEncoding, TakesWholeUtf8SequencesAlone) {
  const struct {
    const char* name;
    std::string bytes;
    size_t length;
  } cases[] = {
      {"two bytes", "\xC3\xA9", 2},
      {"three bytes", "\xE2\x82\xAC", 3},
      {"four bytes", "\xF0\x9F\x98\x80", 4},
      {"the last code point", "\xF4\x8F\xBF\xBF", 4},
      {"bytes after it are no part of it", "\xC3\xA9\xA9", 2},
      {"a Windows-1252 letter", "\xE9t\xE9", 0},
      {"a continuation alone", "\xA9", 0},
      {"overlong two bytes", "\xC1\xBF", 0},
      {"overlong three bytes", "\xE0\x9F\xBF", 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0},
      {"a surrogate", "\xED\xA0\x80", 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"no lead byte", "\xF5\x80\x80\x80", 0},
      {"cut short", "\xE2\x82", 0},
      {"a line end inside", "\xE2\r\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8SequenceLength(c.bytes), c.length) << c.name;
}

// The search reads eight bytes at a time and the rest singly, so the rows put the byte in both
// places. The tab at 10 is byte 2 of the second word: its flag is bit 23, 23 / 8 is 2, and 8 + 2
// gives 10. The DEL at 12 is found in the tail. In the UTF-8 row the search stops at 7, yet the
// text passes, since whole sequences are stepped over.
TEST(TextEncoding, TellsPrintableUtf8TextFromTheRest) {
  const struct {
    const char* name;
    std::string bytes;
    size_t first_not_printable;
    bool printable_utf8;
  } cases[] = {
      {"ASCII", "plain text, longer than eight bytes ~", 37, true},
      {"UTF-8", "plain, \xC3\xA9t\xC3\xA9 \xE2\x82\xAC and more", 7, true},
      {"Windows-1252", "plain text, \xE9t\xE9", 12, false},
      {"a tab", "plain text\tafter", 10, false},
      {"DEL in the tail", "plain text, \x7F", 12, false},
      {"the space and the tilde", " ~ ~ ~ ~ ~", 10, true},
      // A byte that wraps past the top or bottom beside the first.
      {"a control byte after a high one", "abcdefg\xFF\x01", 7, false},
      {"a high byte after a control one", "abcdefg\x01\xFF", 7, false},
      {"empty", "", 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextNotPrintable(c.bytes, 0), c.first_not_printable) << c.name;
    EXPECT_EQ(IsPrintableUtf8(c.bytes), c.printable_utf8) << c.name;
  }
  // The offset given counts from the start of the text, not from `from`: the search begins past
  // the control byte at 8, finds the word at 9 to 16 printable and stops at 17. The literal is
  // split because \x would take the letters a to f after it as more hex digits.
  EXPECT_EQ(NextNotPrintable("abcdefgh\x01"
                             "abcdefgh\x02",
                             9),
            17u);
}

TEST(TextEncoding, ConvertsToUtf8ThroughIconv) {
  const Result<std::string> latin = ConvertToUtf8("caf\xE9 \x80", "WINDOWS-1252");
  // ASSERT ends the test here on a failure, before the result is dereferenced.
  ASSERT_TRUE(latin) << latin.cause();
  EXPECT_EQ(*latin, "caf\xC3\xA9 \xE2\x82\xAC");
  // The mark tells the order and goes.
  const Result<std::string> marked =
      ConvertToUtf8("\xFF\xFE" + Widened("ab\r\n", 2, true), "UTF-16");
  ASSERT_TRUE(marked) << marked.cause();
  EXPECT_EQ(*marked, "ab\r\n");
  // A text that grows threefold, past any first guess of its size.
  const Result<std::string> grown = ConvertToUtf8(std::string(100000, '\x80'), "WINDOWS-1252");
  ASSERT_TRUE(grown) << grown.cause();
  // The first buffer has 100000 + 50000 + 16 = 150016 bytes; when it is full, iconv reports E2BIG,
  // and one doubling to 300032 holds the rest.
  EXPECT_EQ(grown->size(), 300000u);
  EXPECT_EQ(grown->substr(299997), "\xE2\x82\xAC");

  // The last character, which a decoder of combining marks holds back, is
  // given too, with no line end after it or alone.
  for (const char* charset : {"CP1258", "TCVN"}) {
    for (const std::string& text : {std::string("ab\r\ncd"), std::string("a")}) {
      const Result<std::string> whole = ConvertToUtf8(text, charset);
      ASSERT_TRUE(whole) << charset << ": " << whole.cause();
      // ASCII letters and line ends have the same bytes in these charsets as in UTF-8, so the
      // input is also the expected output.
      EXPECT_EQ(*whole, text) << charset;
    }
  }
  // ...and joined with a combining mark that follows it: a, then the
  // combining acute accent (0xEC in CP1258), become U+00E1.
  const Result<std::string> joined = ConvertToUtf8("xa\xEC", "CP1258");
  ASSERT_TRUE(joined) << joined.cause();
  EXPECT_EQ(*joined, "x\xC3\xA1");

  const Result<std::string> invalid = ConvertToUtf8("ok\r\nbad \xFF\r\n", "UTF-8");
  ASSERT_FALSE(invalid);
  // "ok", CR LF and "bad " take bytes 0 to 7. Up to four bytes are shown from the bad one on, and
  // here only three are left.
  EXPECT_EQ(invalid.cause(), "byte 8 (\\xFF\\x0D\\x0A) is no text in UTF-8");
  const Result<std::string> cut = ConvertToUtf8(std::string("a\0b", 3), "UTF-16LE");
  ASSERT_FALSE(cut);
  // The first pair is taken, and the single byte left at 2 is half a character.
  EXPECT_EQ(cut.cause(), "the file ends inside a character of UTF-16LE at byte 2");
  const Result<std::string> unknown = ConvertToUtf8("a", "NO-SUCH-CHARSET");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.cause(), "iconv knows no encoding \"NO-SUCH-CHARSET\"");
}

TEST(TextEncoding, NamesTheCommandsThatConvertAFile) {
  const std::string file = "it's.txt";
  // A marked file is converted from plain UTF-16, so that iconv reads the mark and drops it. The
  // apostrophe closes the quotes, stands escaped and opens them again.
  EXPECT_EQ(ConversionCommands({"UTF-16LE", true}, &file),
            "iconv -f UTF-16 -t UTF-8 'it'\\''s.txt' > 'it'\\''s.txt.utf-8', or in place, its "
            "owner and mode kept: kestavon-lines fix --from UTF-16 'it'\\''s.txt'");
  // With no mark, the name must keep its byte order.
  EXPECT_EQ(ConversionCommands({"UTF-32BE", false}, nullptr), "iconv -f UTF-32BE -t UTF-8");
}

}  // namespace
