// A line's chance of being shown, and how the reports write it.
#pragma once

#include <cstdint>
#include <string>

/// A line's chance in percent: its bytes, CR LF included, over the file's
/// `size`; 0 for an empty file.
double ChancePercent(uint64_t bytes_in_line, uint64_t size);

/// Returns `percent` with two decimals ("12.50"), and a chance below 0.01
/// with three significant digits ("0.00000233"), so that the lines of a
/// large file are still told apart.
std::string PercentText(double percent);

/// Returns `ratio` with two decimals, e.g. "1.50".
std::string RatioText(double ratio);
