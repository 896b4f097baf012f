// The encoding of a lines file's text. The program reads bytes and a page
// shows them in its own charset: a file in UTF-16 or UTF-32 shows NUL bytes
// between its letters and its line ends are no CR LF pairs, and bytes that
// are not UTF-8 show as the page's charset decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lines/result.h"
#include "runtime/terminal_controls.h"

/// A text of 16 or 32 bits a character.
struct WideEncoding {
  std::string_view name;  ///< as iconv names it, e.g. "UTF-16LE"
  bool marked;            ///< a byte order mark opens the file and tells it

  /// The name that converts the file, its mark dropped: "UTF-16" or
  /// "UTF-32" for a marked file (iconv takes the byte order from the mark
  /// and drops it), else the name.
  std::string_view From() const;
};

/// The wide encoding `bytes` are written in, by the byte order mark that
/// opens them or else by where their NUL bytes fall (a text of ASCII letters
/// in UTF-16 has a NUL beside each); none for a text of 8 bits a character.
std::optional<WideEncoding> FindWideEncoding(std::string_view bytes);

/// The length of the whole UTF-8 sequence (at most 4 bytes) that opens
/// `bytes` and is no ASCII byte, as the program's Utf8SequenceLength says.
/// 0 when the bytes begin none.
inline size_t Utf8SequenceLength(std::string_view bytes) {
  return Utf8SequenceLength(bytes.data(), bytes.size());
}

/// The offset of the first byte of `bytes`, from `from` on, that is no
/// printable ASCII (a control byte, DEL or a byte above ASCII), or the size.
size_t NextNotPrintable(std::string_view bytes, size_t from);

/// Whether `bytes` are printable ASCII and whole UTF-8 sequences alone.
bool IsPrintableUtf8(std::string_view bytes);

/// The commands that convert the file `file`, in `encoding`, to UTF-8: one
/// by iconv(1) into a new file beside it, and the fix that converts it in
/// place; without a file, the iconv(1) that converts its standard input.
std::string ConversionCommands(const WideEncoding& encoding, const std::string* file);

/// `bytes` converted from the encoding `from`, as iconv(3) names it, to
/// UTF-8. Fails on an encoding iconv does not know, and on bytes that are
/// not text in `from`, saying at which byte.
Result<std::string> ConvertToUtf8(std::string_view bytes, const std::string& from);

/// The bytes `fix` repairs of the file `file`, whose bytes are `bytes`:
/// with `from`, `bytes` converted from it to UTF-8, held in `converted`;
/// without, `bytes` themselves. Fails on a text in a wide encoding without
/// `from`, as repairing its bytes would mix 8-bit line ends into it, saying
/// how to convert it; and as ConvertToUtf8 does.
Result<std::string_view> BytesToRepair(const std::string& file, std::string_view bytes,
                                       const std::string* from, std::string& converted);
