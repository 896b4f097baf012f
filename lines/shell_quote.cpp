#include "lines/shell_quote.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "lines/quoted_bytes.h"
#include "lines/text_encoding.h"

namespace {

constexpr std::string_view kForBash = "  # for bash, which reads $'...'";

// Whether every byte of `word` is in a whole UTF-8 sequence.
bool IsWholeUtf8(std::string_view word) {
  for (size_t i = 0; i < word.size();) {
    if (static_cast<unsigned char>(word[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(word.substr(i, 4));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string ShellQuoted(const std::string& word) {
  const std::vector<bool> control = TerminalControls(word);
  // A word that is not UTF-8 is written in ASCII alone, so that the command
  // it is part of stays UTF-8, and no later escape of the whole message
  // changes a byte of it.
  const bool utf8 = IsWholeUtf8(word);
  bool plain = utf8;
  for (const bool c : control) plain = plain && !c;
  std::string quoted = plain ? "'" : "$'";
  for (size_t i = 0; i < word.size(); ++i) {
    const char byte = word[i];
    if (plain) {
      quoted += byte == '\'' ? std::string("'\\''") : std::string(1, byte);
    } else if (control[i] || (!utf8 && static_cast<unsigned char>(byte) >= 0x80)) {
      // Three digits always: \ooo ends where it must in every shell.
      char code[8];
      std::snprintf(code, sizeof code, "\\%03o", static_cast<unsigned char>(byte));
      quoted += code;
    } else {
      if (byte == '\\' || byte == '\'') quoted += '\\';
      quoted += byte;
    }
  }
  return quoted + "'";
}

bool NeedsBash(const std::string& command) {
  // A word opens where the command does or after a blank.
  for (size_t at = command.find("$'"); at != std::string::npos; at = command.find("$'", at + 1))
    if (at == 0 || command[at - 1] == ' ') return true;
  return false;
}

std::string ShellCommand(const std::string& command) {
  return NeedsBash(command) ? command + std::string(kForBash) : command;
}
