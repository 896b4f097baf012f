// A line of the lines file as a browser takes it: shown on the page's
// line 5, within the program's fragment, in a page with more after it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "lines/page_fragment.h"

/// The page head that lines are judged after when no pelko.cfg is at hand:
/// the example configuration's, a FONT element that the page's last line
/// closes, as the README has it.
constexpr char kExampleHead[] = "<FONT SIZE=\"2\">Thought for the day:";

/// What a line does to the page around it.
struct LineVerdict {
  enum Level { kSound, kWarning, kError } level = kSound;
  /// For a warning or an error: what the line does, for a message.
  std::string what;
};

/// Whether the parser can take a byte of `shown` as the start of markup,
/// when it reads `shown` as text: a < before a letter (a tag), / (an end
/// tag), ! (a comment or a declaration) or ? (a processing instruction).
/// Any other < is a character of the text, as is every other byte.
bool MayHoldMarkup(std::string_view shown);

/// `shown`, a line 5 of the page, with the core of each run of its text
/// that the parser takes as plain characters whatever it reads (the run
/// follows a > or begins the line, and holds letters, digits, spaces and
/// . , ; : alone, one of them no space) made one letter, its spaces at
/// either end kept. Such a run is text, a comment's, an element's of text
/// or a quoted attribute value's, in which no byte of it ends anything; as
/// text, the parser tells only whether it holds more than blanks. The page
/// with it does to the rest of the page what the page with `shown` does.
std::string TextlessLine(std::string_view shown);

/// Judges lines shown after one page head.
class LineJudge {
 public:
  /// Needs `head` a page head as the program writes it, at most 255 bytes.
  explicit LineJudge(std::string_view head);

  /// The verdict on the line whose text (its CR LF aside) is `text`, as
  /// its page shows it: an error when the rest of the page does not show
  /// (an open comment, an element whose content is text the page does not
  /// show, a tag left open) or stays inside the fragment (what the page's
  /// closing </FONT> cannot end), a warning when the rest of the page ends
  /// up inside an element that the line opens.
  LineVerdict Judge(std::string_view text) const;

  /// The verdict on the page whose line 5 is `shown`, as it stands, parsed.
  LineVerdict JudgeShown(std::string_view shown) const;

 private:
  std::string head_;
  Fates plain_;      // with a line of text alone
  bool reads_text_;  // the parser reads the line's first byte as text
  // The verdicts so far, by TextlessLine of the line: lines of the same
  // markup are parsed once.
  mutable std::unordered_map<std::string, LineVerdict> verdicts_;
};
