// What the schedule-inspect unit tests share beyond the test kit: Env
// options, minutes and schedule text.
#ifndef TOOLS_INSPECT_TEST_UTIL_H_
#define TOOLS_INSPECT_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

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
// an Env over it and a context for the commands at the UTC second `now`,
// and a command run with what it needs loaded (Capture).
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

  // Runs `run` with what `command` needs loaded afresh, giving its status;
  // standard output in `out_`, standard error in `err_`.
  template <typename Run>
  int Capture(const Command& command, Run run) {
    std::unique_ptr<InspectEnv> user_env;
    EXPECT_EQ(LoadNeeds(command.needs, SharedOptions(), &context_, &user_env),
              0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = run();
    out_ = ::testing::internal::GetCapturedStdout();
    err_ = ::testing::internal::GetCapturedStderr();
    return status;
  }

  TempDir dir_;
  std::unique_ptr<InspectEnv> env_;
  Context context_;
  std::string support_;
  std::string out_, err_;
};

// A process of this user in the /proc tree below `dir`'s "proc": its stat
// (started 60 s after a boot at "btime" of proc/stat, at 100 ticks a
// second), its status, its environment ("NAME=value\0..." as
// /proc/PID/environ holds it) and its executable.
inline void AddFakeProcess(const TempDir& dir, long pid, const std::string& exe,
                           const std::string& environ) {
  const std::string folder = "proc/" + std::to_string(pid);
  dir.WriteFile(folder + "/status",
                "Uid:\t" + std::to_string(getuid()) + "\t0\t0\t0\n");
  std::string stat = std::to_string(pid) + " (ScheduleHelper) S";
  for (int field = 4; field <= 21; ++field) stat += " 0";
  dir.WriteFile(folder + "/stat", stat + " 6000 0\n");
  dir.WriteFile(folder + "/environ", environ);
  std::filesystem::create_symlink(exe, dir.At(folder + "/exe"));
}

}  // namespace sh::inspect

#endif  // TOOLS_INSPECT_TEST_UTIL_H_
