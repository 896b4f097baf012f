// The bytes that shape a text, wherever the program, the tool or the tests
// read one: the two that end a line, the mark that ends a configuration's
// text, and what a blank is.
#pragma once

/// Carriage return: before an LF it ends a line.
constexpr char kCr = '\r';
/// Line feed: the second byte of the pair that ends a line.
constexpr char kLf = '\n';
/// Ctrl-Z: in a configuration the whole text ends here; in a lines file it
/// is a byte like any other.
constexpr char kCtrlZ = '\x1A';

/// Whether `c` is a space or a tab: a text of these alone shows nothing.
constexpr bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t';
}
