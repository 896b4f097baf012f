#include "lines/page_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

TEST(PageLine, TheExampleHeadIsLine2OfTheExampleConfiguration) {
  std::ifstream cfg(KESTAVON_EXAMPLES "/pelko.cfg", std::ios::binary);
  std::stringstream bytes;
  bytes << cfg.rdbuf();
  std::string lines = bytes.str();
  lines.erase(0, lines.find('\n') + 1);
  EXPECT_EQ(lines.substr(0, lines.find_first_of("\r\n")), kExampleHead);
}

TEST(PageLine, MarkupBeginsWhereTheParserWouldOpenATag) {
  const struct {
    const char* text;
    bool markup;
  } cases[] = {
      {"<b>", true},   {"a</b", true}, {"<!-- c", true}, {"<?x", true},    {"< b", false},
      {"3 <4", false}, {"a <", false}, {"<<=", false},   {"plain", false}, {"<\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MayHoldMarkup(c.text), c.markup) << c.text;
}

TEST(PageLine, JudgesALineAfterTheHeadItIsShownWith) {
  // The page's last line closes a FONT: after a head that opens one, a
  // line's own FONT takes that closing tag, and the fragment stays open;
  // after a head that opens none, the closing tag ends the line's FONT.
  const char line[] = "<FONT COLOR=\"red\">red";
  EXPECT_EQ(LineJudge(kExampleHead).Judge(line).level, LineVerdict::kError);
  EXPECT_EQ(LineJudge("Thought for the day:").Judge(line).level, LineVerdict::kSound);
}

TEST(PageLine, JudgesTheTextThePageShows) {
  const LineJudge judge(kExampleHead);
  // CR and LF bytes alone are dropped: "<" and "B>" make a tag.
  EXPECT_EQ(judge.Judge("<\nB>bold").level, LineVerdict::kWarning);
  // A comment opened past the 251 bytes the page shows opens none.
  EXPECT_EQ(judge.Judge(std::string(251, 'x') + "<!--").level, LineVerdict::kSound);
  EXPECT_EQ(judge.Judge(std::string(247, 'x') + "<!--").level, LineVerdict::kError);
}

TEST(PageLine, MakesEachRunOfPlainTextOneLetter) {
  const struct {
    const char* shown;
    const char* textless;
  } cases[] = {
      {" ...<B>Bold text</B>, and more.", " x<B>x</B>x"},
      {" ...a <I> b </I> c", " x <I> x </I> x"},
      {"<A HREF=\"/x\">a link</A>", "<A HREF=\"/x\">x</A>"},
      // What might end something, or begin it, stays: quotes, &, -, !, tabs.
      {"<A TITLE='a>it's'>b", "<A TITLE='a>it's'>x"},
      {"<!-- a > b -- > c -->d", "<!-- a > b -- > c -->x"},
      {"<P>caf&eacute;</P>", "<P>caf&eacute;</P>"},
      {"<P>\tx</P>", "<P>\tx</P>"},
      {"<P>   </P>", "<P>   </P>"},
      // A run after < is none: it may be a tag's.
      {"a < b > c", "x < b > x"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextlessLine(c.shown), c.textless) << c.shown;
}

TEST(PageLine, ATextlessLineIsJudgedAsTheLine) {
  const LineJudge judge(kExampleHead);
  for (const char* text : {"<B>bold text", "<SCRIPT>let a = 1; </SCRIPT> text", "<!-- x > y",
                           "<TABLE><TR><TD>a cell, and text", "<TITLE>a > b", "<A TITLE=\"a>b\">c",
                           "<TEXTAREA>a</TEXTAREA> b", "<B TITLE=\"x>y z"}) {
    const std::string shown = ShownLineOf(text);
    const LineVerdict parsed = judge.JudgeShown(shown);
    const LineVerdict textless = judge.JudgeShown(TextlessLine(shown));
    EXPECT_EQ(parsed.level, textless.level) << text;
    EXPECT_EQ(parsed.what, textless.what) << text;
    const LineVerdict judged = judge.Judge(text);
    EXPECT_EQ(judged.what, parsed.what) << text;
  }
}

}  // namespace
