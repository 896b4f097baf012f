// Reference answers for the random line picker.
#pragma once

#include <cstdint>
#include <string>

/// The text the picker must return for draw `d` of `file`, by scanning one
/// byte at a time: back to the CR LF pair wholly below `d` or to the first
/// byte, then forward to the end of that line. Needs d < file.size().
std::string ScanOracle(const std::string& file, uint64_t d);

/// The same text by another road: split `file` into lines at every CR LF
/// pair, take the one holding byte `d`, drop its CR and LF bytes, keep 255.
std::string LineHoldingByte(const std::string& file, uint64_t d);

/// A seed whose next `RandomBelow`(n) is `d`. Needs d < n.
uint32_t SeedForDraw(uint32_t d, uint32_t n);
