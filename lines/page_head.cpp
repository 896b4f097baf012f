/*
 * Finds what a page head does to its page by parsing the page with it and comparing where the
 * banner, the chosen line and the rest end up with the result for an empty head. Judge turns that
 * into a level and a message, and NextClosers proposes bytes to add from the same result.
 * JudgeHead alternates the two, parsing the whole page again for each closer it tries.
 */
#include "lines/page_head.h"

#include <vector>

#include "lines/page_fragment.h"

namespace {

Fates Parse(std::string_view head) {
  return ParsePage(head, ShownLineOf(kChosenLineText));
}

// The verdict on `fates`, without a closer.
HeadVerdict Judge(const Fates& fates, const Fates& plain) {
  HeadVerdict verdict;
  // The first hidden part in page order supplies the cause.
  const Placed* hidden = Hidden(fates.banner) ? &fates.banner
                         : Hidden(fates.line) ? &fates.line
                         : Hidden(fates.rest) ? &fates.rest
                                              : nullptr;
  if (hidden != nullptr) {
    // Tested from the end of the page backwards, to name how far the damage reaches: with all
    // three hidden, the cause comes from the banner but the message names the rest.
    const std::string parts = Hidden(fates.rest)   ? "the rest of the page"
                              : Hidden(fates.line) ? "the banner and the chosen line"
                                                   : "the banner";
    verdict.level = HeadVerdict::kError;
    if (hidden->hidden_by == "comment")
      verdict.what = "it opens a comment (<!--) that nothing closes: " + parts +
                     " is inside it and does not show";
    else if (hidden->hidden_by == "plaintext")
      verdict.what = "it opens <plaintext>, which no tag closes: " + parts +
                     " shows as bare text, tags and all";
    else if (!hidden->hidden_by.empty())
      verdict.what = "it opens <" + hidden->hidden_by + "> and leaves it open: " + parts +
                     " becomes its content, which does not show as the page";
    else
      verdict.what = "it leaves a tag open: " + parts +
                     ", up to the next >, is taken into the tag and does not show";
    return verdict;
  }
  // All three texts show here, but an unfinished tag may still have swallowed the banner's tag and
  // its color.
  if (!fates.banner.grey) {
    verdict.level = HeadVerdict::kError;
    verdict.what =
        "it leaves a tag open: the banner's own tag after it is taken into it, and what follows "
        "shows without the markup meant for it";
    return verdict;
  }
  // Elements also present with an empty head are the page's own: html, body, p, b against html,
  // body, p leaves b.
  const std::vector<std::string> open = LeftOpen(fates, plain);
  if (!open.empty()) {
    verdict.level = HeadVerdict::kWarning;
    std::string names;
    for (const std::string& name : open) names += (names.empty() ? "<" : ", <") + name + ">";
    verdict.what = "it leaves " + names + " open: the rest of the page is inside it";
  }
  return verdict;
}

// A step towards a sound head from the verdict on `fates`: what to write
// after the head; empty when none is known.
std::vector<std::string> NextClosers(const Fates& fates, const Fates& plain) {
  const Placed* hidden = Hidden(fates.banner) ? &fates.banner
                         : Hidden(fates.line) ? &fates.line
                         : Hidden(fates.rest) ? &fates.rest
                                              : nullptr;
  // The tag may have been left outside quotes or inside a value in double or single quotes, where
  // a bare > does not end it.
  if (hidden == nullptr && !fates.banner.grey) return {">", "\">", "'>"};
  if (hidden == nullptr) {
    std::string closer;
    const std::vector<std::string> open = LeftOpen(fates, plain);
    // Innermost first: b, then i left open are closed as i, then b.
    for (auto name = open.rbegin(); name != open.rend(); ++name) closer += "</" + *name + ">";
    return {closer};
  }
  if (hidden->hidden_by == "comment") return {"-->"};
  if (hidden->hidden_by == "plaintext") return {};
  if (!hidden->hidden_by.empty()) return {"</" + hidden->hidden_by + ">"};
  return {">", "\">", "'>"};
}

}  // namespace

HeadVerdict JudgeHead(std::string_view head) {
  const Fates plain = Parse("");
  const Fates fates = Parse(head);
  HeadVerdict verdict = Judge(fates, plain);
  if (verdict.level == HeadVerdict::kSound) return verdict;
  // Closers added one step at a time, each the first that changes what
  // the browser does, until the head is sound.
  std::string closer;
  Fates now = fates;
  for (int step = 0; step < 4; ++step) {
    const HeadVerdict before = Judge(now, plain);
    if (before.level == HeadVerdict::kSound) {
      verdict.closer = closer;
      return verdict;
    }
    bool moved = false;
    for (const std::string& next : NextClosers(now, plain)) {
      if (next.empty()) continue;
      const Fates tried = Parse(std::string(head) + closer + next);
      const HeadVerdict after = Judge(tried, plain);
      // Any change counts, not just a sound result: after a head that opens b and then a comment,
      // closing the comment turns the error into a warning about b, which the next step closes.
      if (after.level != before.level || after.what != before.what) {
        closer += next;
        now = tried;
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  // The loop judges before it adds, so a fourth closer is judged here. Closers that fall short are
  // dropped, leaving closer empty.
  if (Judge(now, plain).level == HeadVerdict::kSound) verdict.closer = closer;
  return verdict;
}
