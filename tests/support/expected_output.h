// What the program writes, as the process-level tests expect it, and small
// file helpers for their fixtures.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

/// The banner line's text.
extern const std::string kBanner;
/// The CGI header line and the empty line after it.
extern const std::string kHeader;

/// The six-line page with page head `head` and chosen line `line`.
std::string Page(const std::string& head, const std::string& line);

/// The chosen line that `page` shows when it is the whole six-line page with
/// page head `head`, in *line; false, *line untouched, when it is not.
bool ShownLine(const std::string& page, const std::string& head, std::string* line);

/// The page written when pelko.cfg cannot be opened.
std::string ErrorPage();

/// The pieces of one run-time error report.
struct ParsedReport {
  int code = 0;
  uint64_t location = 0;
  std::string check_file;  ///< the check's source file; empty for a fault
  int check_line = 0;
  std::string exception;  ///< the fault's code in hex; empty for a check
  uint64_t thread_id = 0;
};

/// Whether `err` is exactly one run-time error report line; its pieces then
/// in *report.
bool ParseReport(const std::string& err, ParsedReport* report);

/// The code that a run-time error report from a check names, or -1 when
/// `err` is not exactly one such report.
int ReportedCode(const std::string& err);

/// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

/// Makes the file at `path` hold `bytes`, with the access `mode`.
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
