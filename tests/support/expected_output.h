// What the program writes, as the process-level tests expect it, and small
// file helpers for their fixtures.
#pragma once

#include <sys/types.h>

#include <string>

/// The banner line's text.
extern const std::string kBanner;
/// The CGI header line and the empty line after it.
extern const std::string kHeader;

/// The six-line page with page head `head` and chosen line `line`.
std::string Page(const std::string& head, const std::string& line);

/// The page written when pelko.cfg cannot be opened.
std::string ErrorPage();

/// The code that a run-time error report from a check names, or -1 when
/// `err` is not exactly one such report.
int ReportedCode(const std::string& err);

/// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

/// Makes the file at `path` hold `bytes`, with the access `mode`.
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
