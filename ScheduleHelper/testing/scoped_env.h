// Process-wide settings changed for one scope and put back after it.
#ifndef SCHEDULEHELPER_TESTING_SCOPED_ENV_H_
#define SCHEDULEHELPER_TESTING_SCOPED_ENV_H_

#include <locale.h>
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

// The process's time zone for the scope, by its TZ name ("Europe/Berlin",
// "UTC").
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone) : tz_("TZ", zone) {}

 private:
  ScopedEnvVar tz_;
};

// One category of the C locale (LC_TIME, LC_ALL...) for the scope, set
// from `name` ("" = from the environment, as at startup). `ok()` is false
// when the locale is not installed; the category is then unchanged.
class ScopedLocale {
 public:
  ScopedLocale(int category, const std::string& name) : category_(category) {
    if (const char* old = setlocale(category, nullptr)) saved_ = old;
    ok_ = setlocale(category, name.c_str()) != nullptr;
  }
  ~ScopedLocale() {
    if (saved_) setlocale(category_, saved_->c_str());
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  const int category_;
  std::optional<std::string> saved_;
  bool ok_ = false;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_SCOPED_ENV_H_
