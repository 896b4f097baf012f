// Bytes of a lines file, a name or a program's output as messages show
// them. The program's rule (runtime/terminal_controls.h) says which bytes
// no terminal is given raw: the C0 controls, DEL and the C1 controls, as
// UTF-8 or as bytes by whether the text is UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// For each byte of `bytes`, whether the rule above keeps it from a
/// terminal. `bytes` count as UTF-8 when every sequence in them is whole,
/// but for one cut at either end (a piece cut out of a longer text).
std::vector<bool> TerminalControls(std::string_view bytes);

/// Returns `bytes` quoted for a message on a terminal: between double
/// quotes, the rule's control bytes, the quote and the backslash as C
/// escapes (\xNN, \", \\), every other byte as it is; more than `limit`
/// bytes are cut to the first `limit` and an ellipsis (...) after the quote.
std::string Quoted(std::string_view bytes, size_t limit = 40);

/// Returns `bytes` safe to write to a terminal as a line: the rule's control
/// bytes as C escapes (\xNN), every other byte as it is, so that text already
/// made by `Quoted` or `Escaped` stays as it was.
std::string Escaped(std::string_view bytes);

/// Returns the last `limit` bytes of `bytes` quoted as `Quoted` does, an
/// ellipsis before the quote when any were left out.
std::string QuotedTail(std::string_view bytes, size_t limit);

/// Returns every byte of `bytes` as \xNN, e.g. "\xE9\x41".
std::string HexBytes(std::string_view bytes);
