#include "lines/page_line.h"

#include <algorithm>
#include <vector>

namespace {

// The most verdicts a judge keeps.
constexpr size_t kKeptVerdicts = 1 << 16;

// A byte of a run of text that TextlessLine makes one letter.
bool PlainText(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == ' ' || byte == '.' || byte == ',' || byte == ';' ||
         byte == ':';
}

bool StartsMarkup(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '/' ||
         byte == '!' || byte == '?';
}

// "<a>, <b>" for the names `names`.
std::string Tags(const std::vector<std::string>& names) {
  std::string tags;
  for (const std::string& name : names) tags += (tags.empty() ? "<" : ", <") + name + ">";
  return tags;
}

}  // namespace

bool MayHoldMarkup(std::string_view shown) {
  for (size_t at = shown.find('<'); at != std::string_view::npos; at = shown.find('<', at + 1))
    if (at + 1 < shown.size() && StartsMarkup(shown[at + 1])) return true;
  return false;
}

std::string TextlessLine(std::string_view shown) {
  std::string textless;
  size_t at = 0;
  while (at < shown.size()) {
    // A run begins the line or follows a >, and ends at the next < or >.
    const size_t end = std::min(shown.find_first_of("<>", at), shown.size());
    const std::string_view run = shown.substr(at, end - at);
    const size_t first = run.find_first_not_of(' ');
    if ((at == 0 || shown[at - 1] == '>') && first != std::string_view::npos &&
        std::all_of(run.begin(), run.end(), PlainText)) {
      const size_t last = run.find_last_not_of(' ');
      textless.append(run.substr(0, first)).append("x").append(run.substr(last + 1));
    } else {
      textless.append(run);
    }
    if (end < shown.size()) textless += shown[end];
    at = end + 1;
  }
  return textless;
}

LineJudge::LineJudge(std::string_view head)
    : head_(head), plain_(ParsePage(head, ShownLineOf(kChosenLineText))) {
  // After a head that leaves the parser in a tag, a comment or an element
  // of text, any byte of a line may end it: then each line is parsed.
  reads_text_ =
      plain_.line.found && plain_.line.hidden_by.empty() && !plain_.markup_across_line_end;
}

LineVerdict LineJudge::Judge(std::string_view text) const {
  LineVerdict verdict;
  // Bytes the page drops or cuts off hold no < that the page shows.
  if (reads_text_ && text.find('<') == std::string_view::npos) return verdict;
  const std::string shown = ShownLineOf(text);
  if (reads_text_ && !MayHoldMarkup(shown)) return verdict;
  // After a head that leaves the parser reading text, the line's first run
  // is text too.
  if (!reads_text_) return JudgeShown(shown);
  std::string textless = TextlessLine(shown);
  if (const auto known = verdicts_.find(textless); known != verdicts_.end()) return known->second;
  verdict = JudgeShown(textless);
  if (verdicts_.size() < kKeptVerdicts) verdicts_.emplace(std::move(textless), verdict);
  return verdict;
}

LineVerdict LineJudge::JudgeShown(std::string_view shown) const {
  LineVerdict verdict;
  const Fates fates = ParsePage(head_, shown);
  if (Hidden(fates.rest) && !Hidden(plain_.rest)) {
    verdict.level = LineVerdict::kError;
    const std::string& by = fates.rest.hidden_by;
    if (by == "comment")
      verdict.what =
          "it opens a comment (<!--) that nothing closes: the rest of the page is "
          "inside it and does not show";
    else if (by == "plaintext")
      verdict.what =
          "it opens <plaintext>, which no tag closes: the rest of the page shows as "
          "bare text, tags and all";
    else if (!by.empty())
      verdict.what = "it opens <" + by +
                     "> and leaves it open: the rest of the page becomes its content, which does "
                     "not show as the page";
    else
      verdict.what =
          "it leaves a tag open: the rest of the page is taken into the tag and does "
          "not show";
    return verdict;
  }
  const bool kept_inside = fates.rest.in_tip && !plain_.rest.in_tip;
  if (fates.markup_across_line_end && !plain_.markup_across_line_end) {
    verdict.level = LineVerdict::kError;
    verdict.what = std::string(
                       "it leaves a tag open (a <, <! or <? without its >): the page's closing "
                       "</FONT> after it is taken in") +
                   (kept_inside ? ", and the rest of the page stays inside the fragment"
                                : ", and the rest of the page shows without the markup meant "
                                  "for it");
    return verdict;
  }
  const std::vector<std::string> open = LeftOpen(fates, plain_);
  if (kept_inside) {
    verdict.level = LineVerdict::kError;
    verdict.what =
        "the page's closing </FONT> does not end the fragment after it: the rest of "
        "the page stays inside the fragment, within " +
        Tags(open);
    return verdict;
  }
  if (!open.empty()) {
    verdict.level = LineVerdict::kWarning;
    verdict.what = "it leaves " + Tags(open) + " open: the rest of the page is inside it";
  }
  return verdict;
}
