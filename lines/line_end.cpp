/*
 * Cuts the whole run of CR and LF bytes that ends a view, without copying.
 */
#include "lines/line_end.h"

std::string_view TrimLineEnd(std::string_view line) {
  const size_t end = line.find_last_not_of("\r\n");
  return line.substr(0, end == std::string_view::npos ? 0 : end + 1);
}
