// The shipped binary as the tools of the system see it: statically linked,
// and the location a stop at a check reports names the check's own source
// line through `addr2line -e kestavon ADDRESS`, for every check the binary
// holds and for a real stop.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cgi_directory.h"
#include "tests/support/expected_output.h"
#include "tests/support/required.h"

namespace {

// A source line, by its canonical file path and its number.
using SourceLine = std::pair<std::string, int>;

// A call instruction: its first byte and its length.
struct Call {
  uint64_t address;
  uint64_t length;
};

// What `command` prints on standard output; fails the test when it does not
// run to a zero status.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return text;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return text;
}

// The binary tools for the program's processor: this machine's, or a cross
// build's (KESTAVON_BINUTILS_PREFIX, e.g. aarch64-linux-gnu-).
#ifndef KESTAVON_BINUTILS_PREFIX
#define KESTAVON_BINUTILS_PREFIX ""
#endif
const std::string kObjdump = KESTAVON_BINUTILS_PREFIX "objdump";
const std::string kAddr2line = KESTAVON_BINUTILS_PREFIX "addr2line";

// The calls to StopOnPendingIoError in the program, from its disassembly: a
// call or jump on x86, a branch (with link) on ARM; the encoding is shown
// as bytes on x86 and as words or half-words on ARM.
std::vector<Call> CallsOfTheStop(const std::string& program) {
  static const std::regex call(
      "^ *([0-9a-f]+):\t([0-9a-f ]+)\t(call|jmp|bl|b)\\S*[ \t]+[0-9a-f]+ "
      "<[^>+]*StopOnPendingIoError[^>+]*>$");
  std::vector<Call> calls;
  std::istringstream lines(Output(kObjdump + " -d '" + program + "'"));
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_match(line, m, call)) continue;
    const std::string encoding = m[2].str();
    const uint64_t digits =
        encoding.size() - static_cast<uint64_t>(std::count(encoding.begin(), encoding.end(), ' '));
    calls.push_back({std::stoull(m[1].str(), nullptr, 16), digits / 2});
  }
  return calls;
}

// A path of the sources as the debug information names it, relative to the
// source folder since the build maps that folder to ".".
std::string Canonical(const std::string& path) {
  const std::filesystem::path named(path);
  return std::filesystem::weakly_canonical(
             named.is_relative() ? std::filesystem::path(KESTAVON_SOURCE_DIR) / named : named)
      .string();
}

// The source line that addr2line names for each of `addresses`, in order.
std::vector<SourceLine> SourceLinesOf(const std::string& program,
                                      const std::vector<uint64_t>& addresses) {
  std::string command = kAddr2line + " -e '" + program + "'";
  for (uint64_t address : addresses) {
    char hex[32];
    std::snprintf(hex, sizeof hex, " 0x%llx", static_cast<unsigned long long>(address));
    command += hex;
  }
  static const std::regex position("^(.*):([0-9]+)( \\(discriminator [0-9]+\\))?$");
  std::vector<SourceLine> found;
  std::istringstream lines(Output(command));
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, m, position)) {
      found.push_back({Canonical(m[1].str()), std::stoi(m[2].str())});
    } else {
      ADD_FAILURE() << "addr2line names no line: " << line;
      found.push_back({line, 0});
    }
  }
  return found;
}

// The lines of the program's sources (app/, runtime/, fastcgi/ and the
// platforms' folders of system/, not their tests) whose code holds a check.
std::set<SourceLine> LinesWithACheck() {
  std::set<SourceLine> found;
  for (const char* folder :
       {"app", "runtime", "fastcgi", "system", "system/linux", "system/windows"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(KESTAVON_SOURCE_DIR) + "/" + folder)) {
      const std::string path = entry.path().string();
      const std::string ext = entry.path().extension().string();
      if ((ext != ".cpp" && ext != ".h") || path.find("_test.cpp") != std::string::npos) continue;
      std::ifstream in(path);
      int number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string code = line.substr(0, line.find("//"));
        if (code.find_first_not_of(" ") != std::string::npos &&
            code[code.find_first_not_of(" ")] == '#')
          continue;  // the macro's own definition
        if (code.find("CheckIo()") != std::string::npos) found.insert({Canonical(path), number});
      }
    }
  }
  return found;
}

// The text of line `number` of the file at `path`.
std::string LineOf(const std::string& path, int number) {
  std::ifstream in(path);
  std::string line;
  for (int i = 0; i < number && std::getline(in, line); ++i) {
  }
  return line;
}

bool HasTools() {
  return std::system(
             ("command -v " + kObjdump + " >/dev/null && command -v " + kAddr2line + " >/dev/null")
                 .c_str()) == 0;
}

class CheckLocation : public CgiDirectory {
 protected:
  void SetUp() override { SetUpTree("kestavon-check-location", KESTAVON_PROGRAM); }
};

}  // namespace

// A server starts it for every request: no interpreter, no shared library to
// load, whichever C library it was built with.
TEST(ShippedProgram, IsStaticallyLinked) {
  REQUIRE_INSTALLED(HasTools(), "objdump or addr2line is missing");
  const std::string headers = Output(kObjdump + " -p '" KESTAVON_PROGRAM "'");
  EXPECT_EQ(headers.find("INTERP"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("NEEDED"), std::string::npos) << headers;
  EXPECT_NE(headers.find("LOAD"), std::string::npos) << headers;
}

TEST(CheckLocations, NameEveryCheckOfTheProgramOnItsOwnLine) {
  REQUIRE_INSTALLED(HasTools(), "objdump or addr2line is missing");
  const std::vector<Call> calls = CallsOfTheStop(KESTAVON_PROGRAM);
  ASSERT_FALSE(calls.empty()) << "no call of StopOnPendingIoError in the disassembly";
  // The report gives the last byte of the call: within the call, on its line,
  // whatever follows it.
  std::vector<uint64_t> reported;
  for (const Call& call : calls) reported.push_back(call.address + call.length - 1);
  const std::vector<SourceLine> lines = SourceLinesOf(KESTAVON_PROGRAM, reported);
  ASSERT_EQ(lines.size(), calls.size());
  std::set<SourceLine> named;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].first + ":" + std::to_string(lines[i].second));
    EXPECT_NE(LineOf(lines[i].first, lines[i].second).find("CheckIo()"), std::string::npos)
        << std::hex << "the call at 0x" << calls[i].address << " names a line without a check";
    named.insert(lines[i]);
  }
  EXPECT_EQ(named, LinesWithACheck());
}

// A run whose lines file is empty stops at a check of the picker with code
// 100; its location lies within a call of the stop and maps to the line the
// report names.
TEST_F(CheckLocation, OfARealStopMapsToTheLineTheReportNames) {
  REQUIRE_INSTALLED(HasTools(), "objdump or addr2line is missing");
  const std::string lines_file = root_ + "/empty.txt";
  WriteFile(lines_file, "");
  WriteFile(cgi_bin_ + "/pelko.cfg", lines_file + "\r\nHead:\r\n");
  const ChildResult r = Run();
  ASSERT_EQ(r.exit_code, 100);
  ParsedReport report;
  ASSERT_TRUE(ParseReport(r.err, &report)) << r.err;
  ASSERT_EQ(ReportedCode(r.err), 100) << r.err;
  EXPECT_EQ(report.check_file, "line_picker.cpp");
  const uint64_t location = report.location;
  bool within_a_call = false;
  for (const Call& call : CallsOfTheStop(KESTAVON_PROGRAM))
    within_a_call |= location >= call.address && location < call.address + call.length;
  EXPECT_TRUE(within_a_call) << std::hex << "0x" << location;
  const std::vector<SourceLine> lines = SourceLinesOf(KESTAVON_PROGRAM, {location});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::filesystem::path(lines[0].first).filename().string(), report.check_file);
  EXPECT_EQ(lines[0].second, report.check_line);
}
