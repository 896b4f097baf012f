/*
 * Builds the exact text that the tests expect and takes apart what the program wrote. Page
 * composes the normal page and ShownLine inverts it by composing again and comparing; ReportedCode
 * narrows ParseReport to reports that come from a check.
 */
#include "tests/support/expected_output.h"

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

const std::string kBanner = "<Font Color=\"grey\">Kestavon v0.1</FONT>";
const std::string kHeader = "Content-type: text/html\r\n\r\n";

std::string Page(const std::string& head, const std::string& line) {
  return kHeader + head + "\r\n" + kBanner + "\r\n ..." + line + "\r\n</FONT>\r\n";
}

bool ShownLine(const std::string& page, const std::string& head, std::string* line) {
  const std::string before = Page(head, "");
  const std::string after = "\r\n</FONT>\r\n";
  // The length of the fixed part before the line: the page with an empty line, less its 11-byte
  // tail.
  const size_t from = before.size() - after.size();
  if (page.size() < before.size() || page.compare(0, from, before, 0, from) != 0) return false;
  const std::string shown = page.substr(from, page.size() - before.size());
  // The prefix already matches; composing the page again also checks the tail.
  if (page != Page(head, shown)) return false;
  *line = shown;
  return true;
}

std::string ErrorPage() {
  return kHeader +
         "<HTML>\r\nThe Config file does not exist.<BR>\r\n"
         "Please place the pelko.cfg in your CGI-BIN Directory.<BR>\r\n"
         "<BR> <BR>\r\n<BR>\r\n<BR><BR>\r\n</BODY> </HTML>\r\n";
}

bool ParseReport(const std::string& err, ParsedReport* report) {
  static const std::regex line(
      "Runtime error (-?[0-9]+) at ([0-9A-F]{8})(?: \\(([a-z_]+\\.cpp)#([0-9]+)\\))?"
      "(?: \\(Exception ([0-9A-F]{8})\\))? TID=([0-9]+)\\.\r\n");
  std::smatch m;
  if (!std::regex_match(err, m, line)) return false;
  report->code = std::stoi(m[1]);
  report->location = std::stoull(m[2], nullptr, 16);
  report->check_file = m[3];
  // An unmatched group is an empty string, on which stoi would throw.
  report->check_line = m[4].matched ? std::stoi(m[4]) : 0;
  report->exception = m[5];
  report->thread_id = std::stoull(m[6]);
  return true;
}

int ReportedCode(const std::string& err) {
  ParsedReport report;
  const bool from_a_check =
      ParseReport(err, &report) && !report.check_file.empty() && report.exception.empty();
  // A report without a check file, or with an exception code, gives -1 here although it parses.
  return from_a_check ? report.code : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  // The temporary stream closes at the end of the statement above, so the bytes are written before
  // the mode can forbid it. chmod also sets the mode of an existing file and ignores the umask.
  chmod(path.c_str(), mode);
}
