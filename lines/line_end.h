// The end of a line of text that a run wrote, as a message shows it.
#pragma once

#include <string_view>

/// `line` without the CR and LF bytes at its end.
std::string_view TrimLineEnd(std::string_view line);
