// Bytes of a lines file as messages quote them.
#pragma once

#include <string>
#include <string_view>

/// Returns `bytes` quoted for a message on a terminal: between double
/// quotes, control bytes, DEL, the quote and the backslash as C escapes
/// (\xNN, \", \\), every other byte as it is; more than `limit` bytes are
/// cut to the first `limit` and an ellipsis (...) after the quote.
std::string Quoted(std::string_view bytes, size_t limit = 40);

/// Returns `bytes` safe to write to a terminal as a line: control bytes and
/// DEL as C escapes (\xNN), every other byte as it is, so that text already
/// made by `Quoted` stays as it was.
std::string Escaped(std::string_view bytes);

/// Returns the last `limit` bytes of `bytes` quoted as `Quoted` does, an
/// ellipsis before the quote when any were left out.
std::string QuotedTail(std::string_view bytes, size_t limit);

/// Returns every byte of `bytes` as \xNN, e.g. "\xE9\x41".
std::string HexBytes(std::string_view bytes);
