#include "lines/text_encoding.h"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "lines/quoted_bytes.h"
#include "lines/shell_quote.h"

namespace {

// The byte order marks, the longer first: UTF-32LE's begins with UTF-16LE's.
struct Mark {
  std::string_view bytes;
  std::string_view name;
};
constexpr Mark kMarks[] = {
    {{"\xFF\xFE\x00\x00", 4}, "UTF-32LE"},
    {{"\x00\x00\xFE\xFF", 4}, "UTF-32BE"},
    {"\xFF\xFE", "UTF-16LE"},
    {"\xFE\xFF", "UTF-16BE"},
};

// The NULs are counted in the file's first bytes only.
constexpr size_t kSampleBytes = 64 * 1024;

// The encoding where the NUL bytes of `sample` fall as they do in a wide
// text, if any. In UTF-32 the top byte of each character is NUL, as the
// next nearly always is, and the lowest seldom. In UTF-16 the NULs fall on
// one side of each pair alone, at least one pair in 64 (the high byte of
// every ASCII character, a space or a line end among the others), and an LF
// has its NUL beside it: a text of 8 bits with NULs on one side alone has no
// "LF NUL" on that side too. A sample with no LF at all (one line, or CR
// alone ending each) has no 8-bit line end to tell it by: NULs on one side
// alone, one pair in 64 at least, are then a wide text, since repairing
// such bytes would mix 8-bit line ends into it.
std::optional<WideEncoding> ByNulBytes(std::string_view sample) {
  uint64_t nuls[4] = {};
  const size_t quads = sample.size() / 4;
  for (size_t i = 0; i < quads * 4; ++i) nuls[i % 4] += sample[i] == '\0';
  const uint64_t few = quads / 16;
  if (quads > 0 && nuls[3] == quads && nuls[2] + few >= quads && nuls[0] <= few)
    return WideEncoding{"UTF-32LE", false};
  if (quads > 0 && nuls[0] == quads && nuls[1] + few >= quads && nuls[3] <= few)
    return WideEncoding{"UTF-32BE", false};
  uint64_t even = 0, odd = 0;                // NULs at even and odd offsets
  bool lf_before = false, lf_after = false;  // "LF NUL" and "NUL LF" at an even offset
  for (size_t i = 0; i + 1 < sample.size(); i += 2) {
    even += sample[i] == '\0';
    odd += sample[i + 1] == '\0';
    lf_before = lf_before || (sample[i] == '\n' && sample[i + 1] == '\0');
    lf_after = lf_after || (sample[i] == '\0' && sample[i + 1] == '\n');
  }
  const bool no_lf = sample.find('\n') == std::string_view::npos;
  const uint64_t least = std::max<uint64_t>(no_lf ? 1 : 2, sample.size() / 2 / 64);
  if ((lf_before || no_lf) && even == 0 && odd >= least) return WideEncoding{"UTF-16LE", false};
  if ((lf_after || no_lf) && odd == 0 && even >= least) return WideEncoding{"UTF-16BE", false};
  return std::nullopt;
}

}  // namespace

std::string_view WideEncoding::From() const {
  if (!marked) return name;
  return name.substr(0, 6);  // "UTF-16" or "UTF-32"
}

std::optional<WideEncoding> FindWideEncoding(std::string_view bytes) {
  for (const Mark& mark : kMarks)
    if (bytes.substr(0, mark.bytes.size()) == mark.bytes) return WideEncoding{mark.name, true};
  return ByNulBytes(bytes.substr(0, kSampleBytes));
}

namespace {

constexpr uint64_t kEachByte = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

// The eight bytes from `bytes` on as one word, the first the lowest.
uint64_t LittleEndianWord(const char* bytes) {
  uint64_t word = 0;
  for (int k = 7; k >= 0; --k) word = (word << 8) | static_cast<unsigned char>(bytes[k]);
  return word;
}

// The high bit of each byte of `word` below the space or above the tilde,
// exact for the lowest such byte (a borrow or a carry runs upwards only).
uint64_t NotPrintableBits(uint64_t word) {
  const uint64_t below = (word - kEachByte * 0x20) & ~word;
  const uint64_t above = (word + kEachByte * (0x7F - 0x7E)) | word;
  return (below | above) & kHighBits;
}

}  // namespace

size_t NextNotPrintable(std::string_view bytes, size_t from) {
  size_t i = from;
  for (; i + 8 <= bytes.size(); i += 8)
    if (const uint64_t found = NotPrintableBits(LittleEndianWord(bytes.data() + i)); found != 0)
      return i + static_cast<size_t>(std::countr_zero(found)) / 8;
  for (; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i] - 0x20) >= 0x5F) return i;
  return bytes.size();
}

bool IsPrintableUtf8(std::string_view bytes) {
  for (size_t i = NextNotPrintable(bytes, 0); i < bytes.size(); i = NextNotPrintable(bytes, i)) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) return false;  // a control byte or DEL
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < bytes.size() &&
        IsUtf8Continuation(static_cast<unsigned char>(bytes[i + 1]))) {
      i += 2;  // the commonest sequence, at once
      continue;
    }
    const size_t length = Utf8SequenceLength(bytes.substr(i, 4));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string ConversionCommands(const WideEncoding& encoding, const std::string* file) {
  const std::string from(encoding.From());
  std::string iconv = "iconv -f " + from + " -t UTF-8";
  if (file == nullptr) return iconv;
  return ShellCommand(iconv + " " + ShellQuoted(*file) + " > " + ShellQuoted(*file + ".utf-8") +
                      ", or in place, its owner and mode kept: kestavon-lines fix --from " + from +
                      " " + ShellQuoted(*file));
}

namespace {

// What a conversion from `from` that iconv does not know says. The tool
// linked statically has the charsets of its C library's own code alone
// where the system lacks that library's encoding modules
// (KESTAVON_GCONV_DIR), which hold every other.
std::string UnknownEncoding(const std::string& from) {
  std::string said = "iconv knows no encoding " + Quoted(from);
#ifdef KESTAVON_LINES_STATIC
  if (access(KESTAVON_GCONV_DIR, F_OK) != 0)
    said +=
        " here: this kestavon-lines is linked statically and converts only UTF-8, UCS-2, "
        "UCS-4 and ASCII itself; every other charset, UTF-16 and UTF-32 too, needs the GNU C "
        "library's encoding modules in " KESTAVON_GCONV_DIR
        ", which this system lacks: convert the file with iconv(1) on a system that has "
        "them (iconv -f " +
        ShellQuoted(from) + " -t UTF-8)";
#endif
  return said;
}

}  // namespace

Result<std::string> ConvertToUtf8(std::string_view bytes, const std::string& from) {
  const iconv_t converter = iconv_open("UTF-8", from.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1))
    return Failed(errno == EINVAL ? UnknownEncoding(from)
                                  : "iconv cannot start: " + std::string(std::strerror(errno)));
  std::string converted(bytes.size() + bytes.size() / 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());  // iconv's signature; it reads only
  size_t in_left = bytes.size();
  size_t out_at = 0;
  int error = 0;
  // A decoder may hold back the last character it read, to join it with a
  // combining mark that may follow (as CP1258 and TCVN do): once the input
  // is all taken, a call with no input gives it.
  bool flushed = false;
  while (!flushed) {
    char* out = converted.data() + out_at;
    size_t out_left = converted.size() - out_at;
    const bool taken = in_left == 0;
    const size_t done = taken ? iconv(converter, nullptr, nullptr, &out, &out_left)
                              : iconv(converter, &in, &in_left, &out, &out_left);
    out_at = converted.size() - out_left;
    error = done == static_cast<size_t>(-1) ? errno : 0;
    if (error == E2BIG)
      converted.resize(converted.size() * 2);
    else if (error != 0)
      break;
    else
      flushed = taken;
  }
  iconv_close(converter);
  const size_t at = bytes.size() - in_left;
  if (error == EILSEQ)
    return Failed("byte " + std::to_string(at) + " (" + HexBytes(bytes.substr(at, 4)) +
                  ") is no text in " + from);
  if (error == EINVAL)
    return Failed("the file ends inside a character of " + from + " at byte " + std::to_string(at));
  if (error != 0) return Failed("iconv: " + std::string(std::strerror(error)));
  converted.resize(out_at);
  return converted;
}

Result<std::string_view> BytesToRepair(const std::string& file, std::string_view bytes,
                                       const std::string* from, std::string& converted) {
  if (from == nullptr) {
    const std::optional<WideEncoding> wide = FindWideEncoding(bytes);
    if (!wide) return bytes;
    const std::string command =
        "kestavon-lines fix --from " + std::string(wide->From()) + " " + ShellQuoted(file);
    return Failed(std::string(wide->name) +
                  " text: repairing its bytes would mix 8-bit line ends into it; " + command +
                  (NeedsBash(command) ? " (a command for bash, which reads $'...')" : "") +
                  " converts it to UTF-8");
  }
  Result<std::string> utf8 = ConvertToUtf8(bytes, *from);
  if (!utf8) return Failed(utf8.cause());
  converted = std::move(*utf8);
  return std::string_view(converted);
}
