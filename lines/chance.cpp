#include "lines/chance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string WithDecimals(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

double ChancePercent(uint64_t bytes_in_line, uint64_t size) {
  return size == 0 ? 0.0 : 100.0 * static_cast<double>(bytes_in_line) / static_cast<double>(size);
}

std::string PercentText(double percent) {
  constexpr double kSmallest = 0.01;  // the least that two decimals show
  if (percent <= 0 || percent >= kSmallest) return WithDecimals(percent, 2);
  // The first significant digit's place, then two more; one byte in 2^64
  // is 5e-18 %.
  const int first = -static_cast<int>(std::floor(std::log10(percent)));
  return WithDecimals(percent, std::min(first + 2, 24));
}

std::string RatioText(double ratio) {
  return WithDecimals(ratio, 2);
}
