#include "lines/page_line.h"

#include <gtest/gtest.h>

namespace {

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

}  // namespace
