// Progress of a long pass over a file, on standard error.
#pragma once

#include <cstdint>
#include <string>

/// Files of this size and more show their progress.
constexpr uint64_t kProgressFromBytes = 100'000'000;

/// Shows how far a pass over `total` bytes has come, as "WHAT: N %" on one
/// line of standard error that it rewrites, when standard error is a
/// terminal and `total` is at least kProgressFromBytes; shows nothing
/// otherwise. Done(), or its end, clears the line.
class Progress {
 public:
  Progress(const std::string& what, uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// Needs `done` of at most the total, and no less than before. Shows the
  /// new percentage, if any, once kProgressStep more bytes are done than
  /// when it last looked; costs a comparison otherwise.
  void Reached(uint64_t done) {
    if (done >= next_) Show(done);
  }

  /// Clears the line shown, if any, so that what follows starts a line of
  /// its own; shows nothing more after.
  void Done();

  /// The bytes a pass goes through between two looks at the percentage.
  static constexpr uint64_t kProgressStep = 16 << 20;

 private:
  void Show(uint64_t done);

  std::string what_;
  uint64_t total_;
  bool shown_;
  int percent_ = -1;
  uint64_t next_ = kProgressStep;  // the bytes done at the next look
};
