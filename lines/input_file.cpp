/*
 * Gathers the bytes of an operand, from a mapping or by reading standard input block by block into
 * a string.
 */
#include "lines/input_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lines/quoted_bytes.h"

Result<void> InputFile::Open(const std::string& operand) {
  if (operand != kStandardInputName) return mapped_.Open(operand);
  standard_input_ = true;
  char block[1 << 16];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, block, sizeof block);
    // A pipe may give less than a block at a time; 0 alone means the end.
    if (got > 0)
      read_.append(block, static_cast<size_t>(got));
    else if (got == 0)
      return {};
    else if (errno != EINTR)
      break;
  }
  return Failed(std::strerror(errno));
}

std::string InputName(const std::string& operand) {
  return operand == kStandardInputName ? "standard input" : Escaped(operand);
}
