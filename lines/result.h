// What a step that can fail gives back: its value, or the failure's cause in
// words for the message the command writes.
#pragma once

#include <optional>
#include <string>
#include <utility>

/// The cause of a failed step, e.g. "No such file or directory".
struct Failure {
  std::string cause;
};

/// Needs a cause that reads as the end of "FILE: ...". Leaves a Failure that
/// converts to any Result.
inline Failure Failed(std::string cause) {
  return Failure{std::move(cause)};
}

/// A value of T, or the Failure that stood in its way.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : failure_(std::move(failure.cause)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  /// Needs ok().
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  /// Needs !ok(): why the step failed.
  const std::string& cause() const { return failure_; }

 private:
  std::optional<T> value_;
  std::string failure_;
};

/// A step that gives nothing back but may fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed_(true), failure_(std::move(failure.cause)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  /// Needs !ok(): why the step failed.
  const std::string& cause() const { return failure_; }

 private:
  bool failed_ = false;
  std::string failure_;
};
