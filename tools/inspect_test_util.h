// What the schedule-inspect unit tests share beyond the test kit: Env
// options, minutes and schedule text.
#ifndef TOOLS_INSPECT_TEST_UTIL_H_
#define TOOLS_INSPECT_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "command.h"
#include "common.h"
#include "platform/posix_env.h"
#include "testing/scoped_env.h"
#include "testing/staged_layout.h"
#include "testing/temp_dir.h"

namespace sh::inspect {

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

// A staged home (`dir_`/home) with the helper's support folder, created,
// an Env over it and a context for the commands at the UTC second `now`.
class SupportFolderTest : public ::testing::Test {
 protected:
  explicit SupportFolderTest(int64_t now) {
    PosixEnv::Options options = OptionsWith(0);
    options.home = dir_.At("home");
    options.app_support_root = dir_.At("home/.local/share");
    env_ = std::make_unique<InspectEnv>(options);
    context_.env = env_.get();
    context_.type = 1;
    context_.now = now;
    support_ = dir_.At(kProductFolder);
    std::filesystem::create_directories(support_);
  }

  TempDir dir_;
  std::unique_ptr<InspectEnv> env_;
  Context context_;
  std::string support_;
};

}  // namespace sh::inspect

#endif  // TOOLS_INSPECT_TEST_UTIL_H_
