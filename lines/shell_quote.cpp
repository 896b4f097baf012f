#include "lines/shell_quote.h"

std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (const char byte : word) {
    if (byte == '\'')
      quoted += "'\\''";
    else
      quoted += byte;
  }
  return quoted + "'";
}
