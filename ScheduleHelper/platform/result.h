// The one way code says it failed: a value or the reason there is none
// (Result<T>), or only whether it worked (Status). A failure always carries
// a non-empty reason, for people, and a code, for callers that act on the
// kind of failure without reading its words. Never both, never neither.
// A layer with finer codes of its own (the schedule's) uses its own failure
// type as the second parameter; it must have a Reason().
#ifndef SCHEDULEHELPER_PLATFORM_RESULT_H_
#define SCHEDULEHELPER_PLATFORM_RESULT_H_

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace sh {

// What kind of failure it was: only the kinds some caller tells apart.
enum class FailureCode : uint8_t {
  kFailed,    // no kind a caller acts on
  kNotFound,  // nothing at the path
  kExists,    // the name is taken
  kRefused,   // a rule refused it (not trusted, not allowed)
  kIOError,   // the system could not do it
};

// The reason a Result holds no value. Construct with a non-empty text.
struct Failure {
  std::string reason;
  FailureCode code = FailureCode::kFailed;

  const std::string& Reason() const { return reason; }
};

namespace result_internal {
// An empty reason would make a failure that cannot be told apart from a
// silent one, so it is filled in.
inline Failure Filled(Failure failure) {
  if (failure.reason.empty()) failure.reason = "unknown error";
  return failure;
}
template <typename E>
E Filled(E failure) {
  return failure;
}
}  // namespace result_internal

template <typename T, typename E = Failure>
class [[nodiscard]] Result {
 public:
  // Success: `return value;`.
  Result(T value)  // NOLINT: implicit on purpose
      : state_(std::in_place_index<0>, std::move(value)) {}
  // Failure: `return Failure{"why"};` or `Failure{"why", code}`.
  Result(E failure)  // NOLINT: implicit on purpose
      : state_(std::in_place_index<1>,
               result_internal::Filled(std::move(failure))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; only valid when ok() (checked in debug builds).
  const T& value() const& { return (assert(ok()), *std::get_if<0>(&state_)); }
  T& value() & { return (assert(ok()), *std::get_if<0>(&state_)); }
  T&& value() && { return (assert(ok()), std::move(*std::get_if<0>(&state_))); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  // The value, or `fallback` without one.
  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  // The failure; only valid when !ok(). Handing it on:
  // `if (!r) return r.failure();`.
  const E& failure() const& {
    return (assert(!ok()), *std::get_if<1>(&state_));
  }
  E&& failure() && {
    return (assert(!ok()), std::move(*std::get_if<1>(&state_)));
  }
  // Why there is no value; empty exactly when ok().
  std::string error() const {
    return ok() ? std::string() : failure().Reason();
  }
  // The failure's code; only valid when !ok().
  auto code() const { return failure().code; }

 private:
  std::variant<T, E> state_;
};

// Whether an action worked, or why not.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;  // success: `return {};` or `return Status::Ok();`
  Result(E failure)    // NOLINT: implicit on purpose
      : failure_(result_internal::Filled(std::move(failure))) {}
  static Result Ok() { return Result(); }

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }

  const E& failure() const& { return (assert(!ok()), *failure_); }
  E&& failure() && { return (assert(!ok()), std::move(*failure_)); }
  std::string error() const {
    return ok() ? std::string() : failure_->Reason();
  }
  auto code() const { return failure().code; }

 private:
  std::optional<E> failure_;
};

using Status = Result<void>;

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_RESULT_H_
