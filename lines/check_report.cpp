/*
 * Turns a finished ScanReport into text lines or JSON members. FindingLines and AddReportMembers
 * both take their messages from FindingMessage, so a finding reads the same in either form;
 * OddsSummary and AddOddsMembers likewise share Ratio and ChancePercent. The report is only read,
 * and the JSON goes into an object that the caller owns.
 */
#include "lines/check_report.h"

#include "lines/chance.h"
#include "lines/quoted_bytes.h"

namespace {

double Ratio(const ScanReport& report) {
  // Both counts are converted before the division, so the fraction survives: 30 over 20 gives 1.5,
  // not 1.
  return static_cast<double>(report.greatest_bytes) / static_cast<double>(report.least_bytes);
}

}  // namespace

std::string FindingPlace(const Finding& finding) {
  if (finding.line == 0) return "";
  return ':' + std::to_string(finding.line) + ": byte " + std::to_string(finding.offset);
}

std::string FindingMessage(const std::string* path, const ScanReport& report,
                           const Finding& finding) {
  // Whatever a finding quotes of the file, no control byte of it is shown.
  if (finding.kind != FindingKind::kWideEncoding || !report.wide_encoding)
    return Escaped(finding.message);
  // Standard input has no name to convert in place.
  return Escaped(finding.message +
                 "; convert it: " + ConversionCommands(*report.wide_encoding, path));
}

std::string FindingLines(const std::string& file, const std::string* path,
                         const ScanReport& report) {
  std::string text;
  for (const Finding& finding : report.findings)
    text += file + FindingPlace(finding) + ": " + FindingMessage(path, report, finding) + '\n';
  // The counts go on past the findings that are kept. Were kKeptFindings 5, a count of 8 would add
  // "and 3 more" and a count of 5 nothing; the test also keeps the unsigned subtraction from
  // wrapping.
  for (size_t k = 0; k < kFindingKinds; ++k)
    if (report.counts[k] > kKeptFindings)
      text += file + ": and " + std::to_string(report.counts[k] - kKeptFindings) +
              " more of the kind " + FindingName(static_cast<FindingKind>(k)) + '\n';
  return text;
}

std::string OddsSummary(const ScanReport& report) {
  return std::to_string(report.lines) + (report.lines == 1 ? " line" : " lines") +
         "; the least chance " + PercentText(ChancePercent(report.least_bytes, report.size)) +
         " % (line " + std::to_string(report.least_line) + "), the greatest " +
         PercentText(ChancePercent(report.greatest_bytes, report.size)) + " % (line " +
         std::to_string(report.greatest_line) + "), ratio " + RatioText(Ratio(report));
}

void AddReportMembers(nlohmann::ordered_json& json, const std::string* path,
                      const ScanReport& report) {
  json["size"] = report.size;
  json["lines"] = report.lines;
  if (report.wide_encoding)
    json["encoding"] = {{"name", report.wide_encoding->name},
                        {"byte_order_mark", report.wide_encoding->marked},
                        {"convert_from", report.wide_encoding->From()}};
  // An ordered_json object holds its members in a vector, so adding one to `json` can move the
  // others. `counts` is therefore filled before "findings" is added, and `findings` before "odds".
  nlohmann::ordered_json& counts = json["counts"] = nlohmann::ordered_json::object();
  // A kind without findings gets no member, so a script must read a missing name as 0.
  for (size_t k = 0; k < kFindingKinds; ++k)
    if (report.counts[k] != 0) counts[FindingName(static_cast<FindingKind>(k))] = report.counts[k];
  nlohmann::ordered_json& findings = json["findings"] = nlohmann::ordered_json::array();
  for (const Finding& finding : report.findings)
    findings.push_back({{"kind", FindingName(finding.kind)},
                        {"line", finding.line},
                        {"offset", finding.offset},
                        {"repaired_by_fix", FixRepairs(finding.kind)},
                        {"breaks_page", BreaksPage(finding.kind)},
                        {"message", FindingMessage(path, report, finding)}});
  // Without lines there is no least or greatest one, and "odds" is left out.
  if (report.lines > 0) AddOddsMembers(json, report);
}

void AddOddsMembers(nlohmann::ordered_json& json, const ScanReport& report) {
  json["odds"] = {{"least_percent", ChancePercent(report.least_bytes, report.size)},
                  {"least_line", report.least_line},
                  {"greatest_percent", ChancePercent(report.greatest_bytes, report.size)},
                  {"greatest_line", report.greatest_line},
                  {"ratio", Ratio(report)}};
}
