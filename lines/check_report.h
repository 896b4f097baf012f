// The report of a check, as text for a person and as JSON for scripts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "lines/line_scan.h"

/// Where `finding` is, as it follows the file's name: ":LINE: byte N", or ""
/// for a finding of the whole file.
std::string FindingPlace(const Finding& finding);

/// The message of `finding`, of the file at `path` that `report` is of (null
/// for standard input), with the commands that convert the file when it is
/// in a wide encoding; its control bytes escaped (quoted_bytes.h).
std::string FindingMessage(const std::string* path, const ScanReport& report,
                           const Finding& finding);

/// One line for each kept finding of `report`, each "FILE:LINE: byte N:
/// MESSAGE", FILE being `file`, the name messages give the file at `path`
/// (null for standard input); then one for each kind with more findings
/// than it kept.
std::string FindingLines(const std::string& file, const std::string* path,
                         const ScanReport& report);

/// "N lines; the least chance P % (line L), the greatest P % (line L),
/// ratio R"; needs at least one line.
std::string OddsSummary(const ScanReport& report);

/// Needs `json` an object and `report` of at least one line. Adds the
/// member "odds" that OddsSummary tells in words.
void AddOddsMembers(nlohmann::ordered_json& json, const ScanReport& report);

/// Needs `json` an object. Adds the members of `report`, of the file at
/// `path` (null for standard input), to it, in the order a reader meets them.
void AddReportMembers(nlohmann::ordered_json& json, const std::string* path,
                      const ScanReport& report);
