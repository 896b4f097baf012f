#include "lines/check_report.h"

#include "lines/chance.h"
#include "lines/json_writer.h"

namespace {

double Ratio(const ScanReport& report) {
  return static_cast<double>(report.greatest_bytes) / static_cast<double>(report.least_bytes);
}

}  // namespace

std::string FindingPlace(const Finding& finding) {
  if (finding.line == 0) return "";
  return ':' + std::to_string(finding.line) + ": byte " + std::to_string(finding.offset);
}

std::string FindingLines(const std::string& file, const ScanReport& report) {
  std::string text;
  for (const Finding& finding : report.findings)
    text += file + FindingPlace(finding) + ": " + finding.message + '\n';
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

void WriteReportMembers(JsonWriter& json, const ScanReport& report) {
  json.Key("size");
  json.Number(report.size);
  json.Key("lines");
  json.Number(report.lines);
  json.Key("counts");
  json.BeginObject();
  for (size_t k = 0; k < kFindingKinds; ++k) {
    if (report.counts[k] == 0) continue;
    json.Key(FindingName(static_cast<FindingKind>(k)));
    json.Number(report.counts[k]);
  }
  json.EndObject();
  json.Key("findings");
  json.BeginArray();
  for (const Finding& finding : report.findings) {
    json.BeginObject();
    json.Key("kind");
    json.String(FindingName(finding.kind));
    json.Key("line");
    json.Number(finding.line);
    json.Key("offset");
    json.Number(finding.offset);
    json.Key("repaired_by_fix");
    json.Bool(FixRepairs(finding.kind));
    json.Key("message");
    json.String(finding.message);
    json.EndObject();
  }
  json.EndArray();
  if (report.lines == 0) return;
  json.Key("odds");
  json.BeginObject();
  json.Key("least_percent");
  json.Number(ChancePercent(report.least_bytes, report.size));
  json.Key("least_line");
  json.Number(report.least_line);
  json.Key("greatest_percent");
  json.Number(ChancePercent(report.greatest_bytes, report.size));
  json.Key("greatest_line");
  json.Number(report.greatest_line);
  json.Key("ratio");
  json.Number(Ratio(report));
  json.EndObject();
}
