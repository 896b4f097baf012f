// Words of a command that a message tells the operator to run.
#pragma once

#include <string>

/// `word` as one word of a shell command that names its very bytes and
/// shows no control byte: between single quotes, each single quote in it
/// written '\'', when it holds none of the bytes that no terminal is given
/// raw (quoted_bytes.h) and is UTF-8; otherwise in $'...' form, each such
/// byte (and, in a word that is not UTF-8, each byte above ASCII) written
/// \ooo in octal, a backslash \\ and a single quote \'. bash, zsh, ksh and
/// busybox sh read $'...' (as POSIX.1-2024 asks); dash, Debian's /bin/sh,
/// does not.
std::string ShellQuoted(const std::string& word);

/// Whether a word of `command` is in $'...' form (ShellQuoted), which
/// bash reads and dash does not.
bool NeedsBash(const std::string& command);

/// `command` as a message gives it to be run, alone on its line: as it is,
/// or, when it NeedsBash, with a shell comment after it that says so.
std::string ShellCommand(const std::string& command);
