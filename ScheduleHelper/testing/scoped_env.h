// Test helpers that change process-wide settings and put them back.
#ifndef SCHEDULEHELPER_TESTING_SCOPED_ENV_H_
#define SCHEDULEHELPER_TESTING_SCOPED_ENV_H_

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace sh {

// Sets (or with nullopt unsets) one environment variable for the scope.
// TZ changes also reach localtime_r, which reads TZ only through tzset().
class ScopedEnvVar {
 public:
  ScopedEnvVar(std::string name, std::optional<std::string> value)
      : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) saved_ = old;
    Apply(value);
  }
  ~ScopedEnvVar() { Apply(saved_); }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  void Apply(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
    if (name_ == "TZ") tzset();
  }

  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_SCOPED_ENV_H_
