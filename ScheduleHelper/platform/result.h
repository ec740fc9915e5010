// A value or the reason there is none: the one return type for code that
// computes something which can be refused. Never both, never neither: a
// failure always carries a non-empty reason.
#ifndef SCHEDULEHELPER_PLATFORM_RESULT_H_
#define SCHEDULEHELPER_PLATFORM_RESULT_H_

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace sh {

// The reason a Result holds no value. Construct with a non-empty text.
struct Failure {
  std::string reason;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  // Success: `return value;`.
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  // Failure: `return Failure{"why"};`. An empty reason would make a failure
  // that cannot be told apart from a silent one, so it is filled in.
  Result(Failure failure) : error_(std::move(failure.reason)) {  // NOLINT
    if (error_.empty()) error_ = "unknown error";
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The value; only valid when ok() (checked in debug builds).
  const T& value() const& { return (assert(ok()), *value_); }
  T& value() & { return (assert(ok()), *value_); }
  T&& value() && { return (assert(ok()), std::move(*value_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  // Why there is no value; empty exactly when ok().
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_RESULT_H_
