// Bytes of a lines file, a name or a program's output as messages show
// them. One rule says which bytes no terminal is given raw: the C0 controls
// (0x00 to 0x1F), DEL (0x7F) and the C1 controls. In a text that is UTF-8,
// the C1 controls are U+0080 to U+009F (C2 80 to C2 9F), and a byte from
// 0x80 to 0x9F outside any whole sequence; in a text that is not, every
// byte from 0x80 to 0x9F, which an 8-bit terminal takes as a C1 control
// (0x9B begins a control sequence as ESC [ does).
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
