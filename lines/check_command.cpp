/*
 * Scans each file named, or standard input for -, and reports its findings, its odds and the
 * temporary files left beside it, as text or as one JSON object. Each operand is handled on its
 * own and yields a status; one that cannot be read does not stop the rest, and the highest status
 * becomes the command's. Text is printed file by file, while JSON entries are gathered and printed
 * together at the end.
 */
#include <unistd.h>

#include <cstdio>

#include "lines/arguments.h"
#include "lines/check_report.h"
#include "lines/exit_status.h"
#include "lines/input_file.h"
#include "lines/json_text.h"
#include "lines/page_line.h"
#include "lines/progress.h"
#include "lines/quoted_bytes.h"
#include "lines/subcommands.h"
#include "lines/temporary_file.h"

namespace {

const char kUsage[] =
    "Tells what the program makes of each lines file: its lines (only CR LF\n"
    "ends one), each problem with its line and byte, and the odds of its lines.\n"
    "A FILE of - reads standard input.\n"
    "  --json  one JSON object for scripts\n"
    "Exit status: 0 clean, 1 problems found, 2 a file could not be read.\n";

// Checks the file `operand` names; writes its text report unless `json` is
// given, else its members there. Returns its status.
int CheckFile(const std::string& operand, nlohmann::ordered_json* json) {
  const std::string file = InputName(operand);
  // Standard input has no path, so the report functions get null for it.
  const std::string* path = operand == kStandardInputName ? nullptr : &operand;
  InputFile input;
  const Result<void> opened = input.Open(operand);
  ScanReport report;
  // A refused file whose mode is known and not regular, such as a directory, becomes a finding and
  // is reported below. A regular file, or a mode of 0, falls to the next branch and counts as
  // unreadable.
  if (!opened && !S_ISREG(input.status().st_mode) && input.status().st_mode != 0) {
    AddFinding(report, FindingKind::kNotRegular, 0, 0,
               opened.cause() + (S_ISDIR(input.status().st_mode)
                                     ? ": the program stops with status 21"
                                     : ": the program cannot take it as its lines file"));
  } else if (!opened) {
    if (json != nullptr) {
      (*json)["error"] = opened.cause();
      (*json)["status"] = kStatusFailed;
    }
    return Fail("check", file + ": " + opened.cause());
  } else {
    Progress progress("checking " + file, input.bytes().size());
    // No pelko.cfg is at hand: the lines are judged after the example's head.
    const LineJudge markup(kExampleHead);
    report = ScanLines(input.bytes(), false, &progress, &markup);
    // Asked only after the scan, since a fault can come at any point while the bytes are read; the
    // report made from them is then dropped.
    if (input.faulted())
      return Fail("check", file + ": the file changed or could not be read while checking");
  }
  const std::vector<std::string> stale = operand == kStandardInputName
                                             ? std::vector<std::string>()
                                             : StaleTemporaryFilesBeside(operand, geteuid());
  // A leftover temporary file is enough for the findings status, even when the scan counted
  // nothing.
  const int status = report.Total() == 0 && stale.empty() ? kStatusClean : kStatusFindings;
  // Returns before any of the text below is printed, so that standard output holds the JSON object
  // alone.
  if (json != nullptr) {
    AddReportMembers(*json, path, report);
    if (!stale.empty()) (*json)["stale_temporary_files"] = stale;
    (*json)["status"] = status;
    return status;
  }
  if (report.lines > 0) {
    const std::string which =
        report.lines == 1 ? "its only line" : "one of " + std::to_string(report.lines) + " lines";
    std::printf("%s: the program shows %s (only CR LF ends a line), at most %llu bytes of each\n",
                file.c_str(), which.c_str(), static_cast<unsigned long long>(kShownTextBytes));
  }
  std::fputs(FindingLines(file, path, report).c_str(), stdout);
  if (report.lines > 0) std::printf("%s: odds: %s\n", file.c_str(), OddsSummary(report).c_str());
  for (const std::string& left : stale)
    std::printf(
        "%s: %s is a temporary file left by a fix that was interrupted; the next fix of "
        "the file removes it\n",
        file.c_str(), Escaped(left).c_str());
  // The middle case is a file with leftovers but no findings: its status is not clean, so only its
  // lines are called so.
  if (status == kStatusClean)
    std::printf("%s: clean\n", file.c_str());
  else if (report.Total() == 0)
    std::printf("%s: its lines are clean\n", file.c_str());
  else
    std::printf("%s: %llu finding%s; kestavon-lines fix repairs %llu of them\n", file.c_str(),
                static_cast<unsigned long long>(report.Total()), report.Total() == 1 ? "" : "s",
                static_cast<unsigned long long>(report.Repairable()));
  return status;
}

}  // namespace

int RunCheck(const std::vector<std::string>& args) {
  const Result<Arguments> parsed = ParseArguments(args, {"--json"}, {});
  if (!parsed || parsed->help || parsed->operands.empty())
    return UsageOrHelp("check", parsed, kUsage);
  const Arguments& arguments = *parsed;
  const bool as_json = arguments.Has("--json");
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  int status = kStatusClean;
  for (const std::string& file : arguments.operands) {
    nlohmann::ordered_json entry = {{"file", file}};
    const int file_status = CheckFile(file, as_json ? &entry : nullptr);
    files.push_back(std::move(entry));
    // A later, milder status does not lower the result: files giving 0, 2 and 1 in turn end with
    // 2.
    if (file_status > status) status = file_status;
  }
  if (as_json) {
    const nlohmann::ordered_json report = {{"files", std::move(files)}, {"status", status}};
    std::printf("%s\n", JsonText(report).c_str());
  }
  return status;
}
