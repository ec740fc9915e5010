// Scaffolding shared by the schedule-inspect unit tests: a time zone for a
// scope, a temporary folder, Env options and schedule text.
#ifndef TOOLS_INSPECT_TEST_UTIL_H_
#define TOOLS_INSPECT_TEST_UTIL_H_

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common.h"
#include "platform/posix_env.h"

namespace sh::inspect {

// Sets TZ for the scope; localtime_r sees it only after tzset().
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "inspect.XXXXXX");
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& relative, const std::string& contents,
                    mode_t mode = 0600) const {
    std::filesystem::path p = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string path_;
};

inline PosixEnv::Options OptionsWith(
    int first_weekday, const std::string& bundle = "/nonexistent") {
  PosixEnv::Options options;
  options.first_weekday = first_weekday;
  options.bundle_path = bundle;
  return options;
}

inline LocalMinute Minute(int y, int mo, int d, int h, int mi) {
  return {y, mo, d, h, mi};
}

// A schedule as XML text, for the check tests.
inline std::string ScheduleXml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict>" +
         body + "</dict></plist>\n";
}

}  // namespace sh::inspect

#endif  // TOOLS_INSPECT_TEST_UTIL_H_
