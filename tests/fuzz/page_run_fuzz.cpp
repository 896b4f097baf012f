// Fuzz target: the whole program through the fake system, with any
// pelko.cfg, any lines file, any way of holding them and one scripted
// failure of any operation. Standard output is always a prefix of the page
// (or of the error page) the files call for; the exit status and the report
// are those of the failure that stopped the run, if one did.
//
// Input: the failing operation (modulo 6: open, read, seek, close, write, or
// none), its target (modulo 5: the configuration, the lines file, standard
// input, output or error), which call fails (modulo 8; 0 for every one),
// two bytes of its code (1 to 300), a byte of flags (see kFlag*), a read
// limit for the configuration (0 for none), four bytes of the draw, two of
// the configuration's length, then the configuration and the lines file.
#include <string>
#include <vector>

#include "system/fake/fake_system.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/expected_output.h"
#include "tests/support/line_oracle.h"
#include "tests/support/program_run.h"

namespace {

const std::string kConfig = "/srv/www/cgi-bin/pelko.cfg";

constexpr uint32_t kFlagNoConfig = 1;
constexpr uint32_t kFlagConfigDirectory = 2;
constexpr uint32_t kFlagNoLines = 4;
constexpr uint32_t kFlagLinesReadOnly = 8;
constexpr uint32_t kFlagLinesDirectory = 16;
constexpr uint32_t kFlagNoStandardInput = 32;
constexpr uint32_t kFlagInputNotSeekable = 64;

// How the run ends when nothing is made to fail.
struct Outcome {
  int32_t status = 0;
  std::string output;
};

const char* const kOpNames[] = {"open", "read", "seek", "close", "write"};

// Whether a logged call is one of `op` on `target`: the words between the
// operation's name and its arguments.
bool IsCall(const std::string& entry, int op, const std::string& target) {
  const std::string name = std::string(kOpNames[op]) + " ";
  if (entry.rfind(name, 0) != 0) return false;
  // A read at a position ends "COUNT at POSITION".
  const size_t last = entry.rfind(' ');
  const bool positioned =
      op == 1 && last != std::string::npos && last >= 3 && entry.compare(last - 3, 4, " at ") == 0;
  const int arguments = op == 3 ? 0 : positioned ? 3 : 1;
  size_t end = entry.size();
  for (int i = 0; i < arguments; ++i) end = entry.rfind(' ', end - 1);
  return end >= name.size() && entry.compare(name.size(), end - name.size(), target) == 0 &&
         end - name.size() == target.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputBytes input(data, size);
  const int op = static_cast<int>(input.Byte() % 6);
  const uint32_t target_choice = input.Byte() % 5;
  const int nth = static_cast<int>(input.Byte() % 8);
  const int32_t code = 1 + static_cast<int32_t>(input.Word16() % 300);
  const uint32_t flags = input.Byte();
  const uint32_t config_read_limit = input.Byte();
  const uint32_t draw = input.Word32();
  const size_t config_length = input.Word16() % (input.Left() + 1);
  const std::string config = input.Take(config_length);
  std::string lines = input.Take(input.Left());

  // The files as the flags hold them, and the page they call for.
  const ReferenceConfiguration values = ReadReferenceConfiguration(config);
  const std::string& path = values.lines_path;
  FakeSystem fake;
  Outcome ideal;
  if ((flags & kFlagNoConfig) == 0) {
    if (flags & kFlagConfigDirectory)
      fake.AddDirectory(kConfig);
    else
      fake.AddFile(kConfig, config);
  }
  // Reads that hand over fewer bytes than asked, for both files.
  if (config_read_limit != 0) {
    fake.LimitReads(kConfig, config_read_limit);
    fake.LimitReads(path.empty() ? "stdin" : path, config_read_limit);
  }
  int32_t lines_code = 0;
  if (path.empty()) {
    if (flags & kFlagNoStandardInput) {
      lines_code = 9;
    } else {
      fake.SetStandardInput(lines, (flags & kFlagInputNotSeekable) == 0);
      if (flags & kFlagInputNotSeekable) lines_code = 29;
    }
  } else if (path.find('\0') != std::string::npos) {
    lines_code = 2;  // names no file
  } else if (path == kConfig) {
    lines = config;  // the configuration names itself
  } else if (flags & kFlagNoLines) {
    lines_code = 2;
  } else if (flags & kFlagLinesDirectory) {
    fake.AddDirectory(path);
    lines_code = 21;
  } else {
    fake.AddFile(path, lines, (flags & kFlagLinesReadOnly) != 0);
    if (flags & kFlagLinesReadOnly) lines_code = 13;
  }
  if (lines_code == 0 && lines.empty()) lines_code = 100;
  const uint32_t n = static_cast<uint32_t>(lines.size());
  const uint32_t d = n == 0 ? 0 : draw % n;
  fake.milliseconds = n == 0 ? draw : SeedForDraw(d, n);
  if (flags & (kFlagNoConfig | kFlagConfigDirectory)) {
    ideal.output = ErrorPage();
  } else {
    ideal.output = kHeader + values.page_head + "\r\n";
    if (lines_code != 0) {
      ideal.status = lines_code;
    } else {
      const std::string shown = (" ..." + ScanOracle(lines, d)).substr(0, 255);
      ideal.output += kBanner + "\r\n" + shown + "\r\n</FONT>\r\n";
    }
  }

  const std::string targets[] = {kConfig, path, "stdin", "stdout", "stderr"};
  const std::string& target = targets[target_choice];
  if (op < 5) fake.Fail(static_cast<FakeOp>(op), target, code, nth);
  const int32_t status = RunProgram(fake);

  // The call that was made to fail, if the run came to it.
  std::string failed_call;
  int calls = 0;
  if (op < 5) {
    for (const std::string& entry : fake.log) {
      if (!IsCall(entry, op, target)) continue;
      if (++calls == (nth == 0 ? 1 : nth)) {
        failed_call = entry;
        break;
      }
    }
  }
  // What the run did, for a message: made only when an expectation fails.
  const auto found = [&] {
    return "status " + std::to_string(status) + ", output " + Escaped(fake.standard_output) +
           ", error " + Escaped(fake.standard_error) + ", failed call " + failed_call;
  };
  if (failed_call.empty() || failed_call.rfind("write stderr ", 0) == 0) {
    // Nothing failed, or only the report: the run as the files call for.
    FUZZ_EXPECT(status == ideal.status, found() + " for " + std::to_string(ideal.status));
    FUZZ_EXPECT(fake.standard_output == ideal.output, found() + " for " + Escaped(ideal.output));
    if (ideal.status == 0 || !failed_call.empty())
      FUZZ_EXPECT(fake.standard_error.empty(), found());
    else
      FUZZ_EXPECT(ReportedCode(fake.standard_error) == ideal.status, found());
    if (ideal.status == 0) FUZZ_EXPECT(fake.OpenHandles() == 0, found());
    return 0;
  }
  if (failed_call == "open " + kConfig + " r") {
    // The configuration cannot be opened: the error page, in full.
    FUZZ_EXPECT(status == 0, found());
    FUZZ_EXPECT(fake.standard_output == ErrorPage(), found());
    FUZZ_EXPECT(fake.standard_error.empty(), found());
    return 0;
  }
  FUZZ_EXPECT(status == code, found() + " for " + std::to_string(code));
  FUZZ_EXPECT(ReportedCode(fake.standard_error) == code, found());
  if (op != 4 || target != "stdout") {
    // The lines written before the failure, whole.
    FUZZ_EXPECT(ideal.output.rfind(fake.standard_output, 0) == 0,
                found() + " for a prefix of " + Escaped(ideal.output));
    FUZZ_EXPECT(fake.standard_output.empty() || fake.standard_output.back() == '\n', found());
    return 0;
  }
  // A refused write drops its bytes. The page's bytes went out in order with
  // those missing; after a refusal, one more hand-over may carry the rest of
  // that line (the rest of its text at the end, or the LF after a refused
  // CR), and nothing of a later line. Only line ends hold an LF in a page.
  std::string delivered;
  size_t at = 0;
  size_t line_end = std::string::npos;  // just past the refused bytes' line
  for (size_t i = 0; i < fake.output_writes.size(); ++i) {
    const size_t count = fake.output_writes[i];
    const std::string piece = ideal.output.substr(at, count);
    FUZZ_EXPECT(count > 0 && piece.size() == count, found() + " for " + Escaped(ideal.output));
    at += count;
    if (nth == 0 || static_cast<int>(i) == nth - 1) {
      line_end = ideal.output.find('\n', at - 1) + 1;
      continue;
    }
    if (line_end != std::string::npos) {
      FUZZ_EXPECT(i + 1 == fake.output_writes.size(), found());
      FUZZ_EXPECT(at <= line_end, found());
    }
    delivered += piece;
  }
  FUZZ_EXPECT(fake.standard_output == delivered, found() + " for " + Escaped(delivered));
  return 0;
}
