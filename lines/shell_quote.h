// Words of a command that a message tells the operator to run.
#pragma once

#include <string>

/// `word` as one word of a POSIX shell command: between single quotes,
/// each single quote in it written '\''.
std::string ShellQuoted(const std::string& word);
