// A GoogleTest fixture of two helpers of one user: two Envs and two
// recording run loops over one staged home, each on a fake clock of its own.
// Header only: the kit itself has no GoogleTest in it.
#ifndef SCHEDULEHELPER_TESTING_TWO_HELPERS_H_
#define SCHEDULEHELPER_TESTING_TWO_HELPERS_H_

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/instance_lock.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"

namespace sh {

inline constexpr int64_t kMinute = 60 * 1000000LL;

class TwoHelpersTest : public ::testing::Test {
 protected:
  // Whether the first helper runs in a login session (a runtime folder,
  // `root`/run); the second never does.
  enum class FirstHelper { kWithoutSession, kInSession };

  explicit TwoHelpersTest(FirstHelper first = FirstHelper::kWithoutSession)
      : first_(first == FirstHelper::kInSession
                   ? WithRuntimeFolder(dir_.path())
                   : StagedLayoutOptions(dir_.path())) {
    if (first == FirstHelper::kInSession) {
      EXPECT_EQ(mkdir((dir_.path() + "/run").c_str(), 0700), 0);
    }
    first_.SetUtc(2026, 12, 16, 10, 30, 45);
    second_.SetUtc(2026, 12, 16, 10, 30, 50);
  }

  // The options of a staged home whose helper has a runtime folder.
  static PosixEnv::Options WithRuntimeFolder(const std::string& root) {
    PosixEnv::Options options = StagedLayoutOptions(root);
    options.runtime_root = root + "/run";
    return options;
  }

  void WriteSchedule(const std::string& value) {
    ASSERT_TRUE(first_.CreateFolders(Folder(), 0777));
    WritePlistWithPython(Folder() + "/schedule.plist", value,
                         PlistFormat::kBinary);
  }
  void WriteEveryMinute() {
    WriteSchedule(
        "{'Jobs': {'every': {'time': '* * * * *', "
        "'command': ['every']}}}");
  }
  std::string Folder() const { return dir_.path() + "/" + kProductFolder; }
  std::string LockPath() const { return Folder() + "/ScheduleHelper.lock"; }
  void WriteLock(const std::string& text) {
    ASSERT_TRUE(first_.CreateFolders(Folder(), 0777));
    FILE* f = fopen(LockPath().c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
  }
  std::optional<int64_t> RecordedMinute() const {
    const Result<InstanceLockRecord> record =
        ReadInstanceLock(LockPath(), nullptr);
    return record ? record->last_judged_minute : std::nullopt;
  }
  // Runs the last timer `loop` armed (the next pass, or the next try).
  static void Fire(RecordingRunLoop* loop) {
    ASSERT_FALSE(loop->actions.empty());
    std::function<void()> action = loop->actions.back();
    action();
  }
  // The first argument of each job `env` started, in order.
  static std::vector<std::string> Started(const FakeEnv& env) {
    std::vector<std::string> names;
    for (const LaunchRequest& r : env.launches) {
      names.push_back(r.arguments.empty() ? "" : r.arguments[0]);
    }
    return names;
  }

  TempDir dir_;
  FakeEnv first_;
  FakeEnv second_{dir_.path()};
  RecordingRunLoop first_loop_{&first_};
  RecordingRunLoop second_loop_{&second_};
};

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_TWO_HELPERS_H_
