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

std::string ErrorPage() {
  return kHeader +
         "<HTML>\r\nThe Config file does not exist.<BR>\r\n"
         "Please place the pelko.cfg in your CGI-BIN Directory.<BR>\r\n"
         "<BR> <BR>\r\n<BR>\r\n<BR><BR>\r\n</BODY> </HTML>\r\n";
}

int ReportedCode(const std::string& err) {
  static const std::regex report(
      "Runtime error ([0-9]+) at [0-9A-F]{8} \\([a-z_]+\\.cpp#[0-9]+\\) TID=[0-9]+\\.\r\n");
  std::smatch m;
  return std::regex_match(err, m, report) ? std::stoi(m[1]) : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}
