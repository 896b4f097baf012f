// The page head (line 2 of pelko.cfg) as a browser takes it: the fragment
// the program writes, included in a page, parsed by an HTML5 parser.
#pragma once

#include <string>
#include <string_view>

/// What the head does to the page around it.
struct HeadVerdict {
  enum Level { kSound, kWarning, kError } level = kSound;
  /// For a warning or an error: what the head does, for a message.
  std::string what;
  /// Bytes that, written after the head, make it sound; empty when the
  /// head is sound or none were found.
  std::string closer;
};

/// Judges `head` within the fragment the program writes (the head, the
/// banner, a chosen line and the closing tag) included in a page with more
/// after it: an error when the banner, the line or the rest of the page do
/// not show (an open comment, an element whose content is text the page
/// does not show, a tag left open), a warning when the rest of the page
/// ends up inside an element that the head opens.
HeadVerdict JudgeHead(std::string_view head);
