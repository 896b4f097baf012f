/*
 * Keeps one percentage line current on the terminal; Show moves next_ on before it can return
 * early, so a hidden display too costs one look a step.
 */
#include "lines/progress.h"

#include <unistd.h>

#include <cstdio>

#include "lines/quoted_bytes.h"

Progress::Progress(const std::string& what, uint64_t total)
    : what_(Escaped(what)),
      total_(total),
      shown_(total >= kProgressFromBytes && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
  Done();
}

void Progress::Done() {
  if (shown_ && percent_ >= 0) std::fprintf(stderr, "\r\033[K");
  shown_ = false;
}

void Progress::Show(uint64_t done) {
  next_ = done + kProgressStep;
  if (!shown_) return;
  // total_ is not zero here: shown_ needs at least kProgressFromBytes.
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent == percent_) return;
  percent_ = percent;
  std::fprintf(stderr, "\r%s: %d %%", what_.c_str(), percent);
  std::fflush(stderr);
}
