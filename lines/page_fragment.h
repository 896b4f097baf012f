// The page that includes the program's fragment, as a browser parses it:
// where the banner, the chosen line and the rest of the page end up, for
// the judges of the page head and of the lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// Where a text of the page ended up.
struct Placed {
  bool found = false;
  std::string hidden_by;              ///< "comment", a hiding element's name, or ""
  std::vector<std::string> elements;  ///< the elements around it, outermost first
  bool grey = false;                  ///< the innermost is the banner's own: COLOR="grey" alone
  bool in_tip = false;  ///< it is inside the page's element that includes the fragment
};

/// What the page makes of a fragment.
struct Fates {
  Placed banner, line, rest;  ///< the line's when it is the test line kChosenLineText
  /// A tag or a comment that begins on line 5 and ends after it: it takes
  /// in what follows the line.
  bool markup_across_line_end = false;
};

/// The text of the line that judging a head shows.
extern const char kChosenLineText[];

/// The page's line 5 with `text` as the chosen line, as the program writes
/// it: kShownLinePrefix, then `text` with its CR and LF bytes dropped, cut
/// to 255 bytes.
std::string ShownLineOf(std::string_view text);

/// What the page makes of the program's fragment with `head` on its line 3
/// and `shown` (a line 5 as ShownLineOf gives it) on its line 5, included in
/// a page with text before it and after it.
Fates ParsePage(std::string_view head, std::string_view shown);

/// The elements around the rest of the page with `fates` that are not there
/// with `plain`: those left open, outermost first.
std::vector<std::string> LeftOpen(const Fates& fates, const Fates& plain);

/// Whether `placed` does not show: not found, or in a comment or an element
/// whose content the page does not show.
bool Hidden(const Placed& placed);
