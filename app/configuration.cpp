#include "app/configuration.h"

#include "app/page_driver.h"
#include "runtime/byte_scan.h"
#include "runtime/io_status.h"
#include "runtime/program_end.h"
#include "runtime/standard_files.h"
#include "runtime/text_bytes.h"
#include "runtime/text_file.h"
#include "system/system.h"

namespace {

constexpr char kConfigurationName[] = "pelko.cfg";

// A NUL-ended text of N - 1 bytes and one of M - 1, one after the other.
template <uint32_t N, uint32_t M>
struct Joined {
  char text[N + M - 1];
};

template <uint32_t N, uint32_t M>
constexpr Joined<N, M> Join(const char (&first)[N], const char (&second)[M]) {
  Joined<N, M> joined = {};
  for (uint32_t i = 0; i + 1 < N; ++i) joined.text[i] = first[i];
  for (uint32_t i = 0; i < M; ++i) joined.text[N - 1 + i] = second[i];
  return joined;
}

constexpr Joined kErrorSentenceLine = Join(kErrorPageSentence, "<BR>");

constexpr const char* kErrorPage[] = {
    kContentTypeLine,
    "",
    "<HTML>",
    kErrorSentenceLine.text,
    "Please place the pelko.cfg in your CGI-BIN Directory.<BR>",
    "<BR> <BR>",
    "<BR>",
    "<BR><BR>",
    "</BODY> </HTML>",
};

constexpr uint32_t ErrorPageBytes() {
  uint32_t bytes = 0;
  for (const char* line : kErrorPage) bytes += LineWriteBytes(line);
  return bytes;
}
static_assert(ErrorPageBytes() <= kMostPageBytes, "the error page is among the pages");

// Takes, as the text phase below would, the buffered bytes up to the first
// LF, CR, Ctrl-Z or other control byte below it, at most `most` of them;
// returns how many it took.
uint32_t TakePlainText(TextFile& file, ShortString& line, uint32_t most) {
  uint32_t count;
  const char* bytes = BufferedText(file, &count);
  if (count > most) count = most;
  const uint32_t n = static_cast<uint32_t>(FindByteBelow(bytes, 0, count, kCtrlZ + 1));
  Append(line, bytes, n);
  ConsumeBytes(file, n);
  return n;
}

// Reads one line from the current position: the text phase takes at most
// 255 bytes up to an LF or Ctrl-Z, dropping CRs; the skip phase then
// discards the rest of the line up to its end.
void ReadLine(TextFile& file, ShortString& line) {
  Clear(line);
  for (uint32_t consumed = 0; consumed < kShortStringCapacity; ++consumed) {
    consumed += TakePlainText(file, line, kShortStringCapacity - consumed);
    if (consumed == kShortStringCapacity) break;
    const int byte = PeekByte(file);
    if (byte == kEndOfText || byte == kLf || byte == kCtrlZ) break;
    ConsumeByte(file);
    if (byte != kCr) Append(line, static_cast<char>(byte));
  }
  for (;;) {
    const int byte = PeekByte(file);
    if (byte == kEndOfText || byte == kCtrlZ) return;
    ConsumeByte(file);
    if (byte == kLf) return;
    if (byte == kCr) {
      // CR LF, or a CR before anything else, ends the line; that other byte
      // begins the next one.
      if (PeekByte(file) == kLf) ConsumeByte(file);
      return;
    }
  }
}

[[noreturn]] void WriteErrorPage() {
  for (const char* text : kErrorPage) {
    WriteLine(text);
    CheckIo();
  }
  EndProgram(0);
}

bool IsSeparator(char byte) {
  for (const char* at = System->path_separators; *at != '\0'; ++at)
    if (*at == byte) return true;
  return false;
}

// Leaves in `directory` the directory of the program's executable, ending
// with its separator; empty when the system cannot tell it.
void ProgramDirectory(PathName& directory) {
  uint32_t length = System->ExecutablePath(directory.text, kPathCapacity);
  while (length > 0 && !IsSeparator(directory.text[length - 1])) --length;
  directory.length = length;
  directory.text[length] = '\0';
}

// Leaves in `name` the configuration file's path; an empty one, which no
// system opens, when the program's directory cannot be told.
void ComposeConfigurationName(PathName& name) {
  ProgramDirectory(name);
  if (name.length == 0 || name.length + sizeof kConfigurationName > kPathCapacity) {
    name.length = 0;
    name.text[0] = '\0';
    return;
  }
  for (uint32_t i = 0; i < sizeof kConfigurationName; ++i)
    name.text[name.length + i] = kConfigurationName[i];
  name.length += sizeof kConfigurationName - 1;
}

// Needs the configuration file's path in `name`. Reads the file as
// ReadConfiguration says. Apart from it, so that the file's buffer is on the
// stack only from here on, not under the search for the program's
// directory, the run's deepest calls.
[[gnu::noinline]] void ReadConfigurationFile(const PathName& name, Configuration& configuration) {
  TextFile file;
  OpenTextFile(file, name.text, name.length);
  if (TakeIoError() != 0) WriteErrorPage();
  ReadLine(file, configuration.lines_file_path);
  CheckIo();
  ReadLine(file, configuration.page_head);
  CheckIo();
  // The exit would close it too, but a process that runs more than one
  // request must leave no handle behind.
  CloseTextFile(file);
  CheckIo();
}

}  // namespace

void ReadConfiguration(PathName& name, Configuration& configuration) {
  ComposeConfigurationName(name);
  ReadConfigurationFile(name, configuration);
}
