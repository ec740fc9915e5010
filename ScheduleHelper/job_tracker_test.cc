#include "job_tracker.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "platform/minutes.h"
#include "schedule/schedule_reader.h"
#include "testing/fake_env.h"
#include "testing/recording_run_loop.h"

namespace sh {
namespace {

class JobTrackerTest : public ::testing::Test {
 protected:
  JobTrackerTest() {
    env_.SetUtc(2026, 12, 16, 10, 30, 45);
    EXPECT_TRUE(env_.CreateFolders(Folder(), 0700));
  }
  std::string Folder() const { return dir_.path() + "/" + kProductFolder; }
  JobRecordSet OnFile() {
    Result<std::optional<JobRecordSet>> read = ReadJobRecords(
        &env_, JobRecordsPath(Folder()), [](long) { return true; });
    EXPECT_TRUE(read) << read.error();
    return read && *read ? **read : JobRecordSet{};
  }

  TempDir dir_;
  FakeEnv env_{dir_.path()};
  RecordingRunLoop loop_{&env_};
};

// Starts and ends go to one owner: the ends are logged, counted off the
// running jobs, and written a second later in one write.
TEST_F(JobTrackerTest, StartsAndEndsAreKeptAndWrittenTogether) {
  JobTracker jobs(&env_, &loop_);
  jobs.Open(Folder(), false);
  jobs.Started("a", 101, env_.NowMicros(), std::nullopt);
  jobs.Started("b", 102, env_.NowMicros(),
               env_.NowMicros() / kMicrosPerMinute - 2);
  jobs.Started("c", 103, env_.NowMicros(), std::nullopt);
  EXPECT_EQ(jobs.running(), 3u);
  EXPECT_EQ(jobs.RunningKeys(), (std::vector<std::string>{"a", "b", "c"}));
  jobs.SaveAfterPass(env_.NowMicros(), nullptr);
  EXPECT_EQ(OnFile().jobs.size(), 3u);
  // Two end in one wake, one that this tracker did not start with them.
  jobs.EndedAll({{101, 0, 0}, {999, 0, 0}, {103, W_EXITCODE(3, 0), 0}});
  EXPECT_EQ(jobs.running(), 1u);
  EXPECT_EQ(jobs.RunningKeys(), std::vector<std::string>{"b"});
  ASSERT_EQ(env_.all_log_lines.size(), 2u);
  EXPECT_EQ(env_.all_log_lines[0].first, LogPriority::kInfo);
  EXPECT_NE(env_.all_log_lines[1].second.find("\"c\" (pid 103) exited with "
                                              "status 3"),
            std::string::npos);
  jobs.EndedAll({{102, 0, 0}});  // the next wake: no second timer
  ASSERT_EQ(loop_.delays, std::vector<double>{1.0});
  EXPECT_FALSE(OnFile().jobs.at("a").end);
  loop_.actions[0]();
  const JobRecordSet file = OnFile();
  EXPECT_TRUE(file.jobs.at("a").end);
  EXPECT_TRUE(file.jobs.at("b").end);
  EXPECT_EQ(file.jobs.at("c").end->exit_status, 3);
  EXPECT_TRUE(file.jobs.at("b").due_minute);
}

// Another helper's write, made while `jobs` holds the file open: `jobs`
// cannot append to it after this, and writes it whole.
void WriteBeside(Env* env, RunLoop* loop, const std::string& folder,
                 const std::string& key, int64_t minute) {
  JobTracker writer(env, loop);
  writer.Open(folder, false);
  writer.Missed(key, minute);
  writer.SaveAfterPass(env->NowMicros(), nullptr);
}

// Written whole, a key gone from the schedule is dropped once it is idle
// long enough, and kept while no schedule was read; what another helper
// wrote meanwhile is read when the lock is taken anew, and only then.
TEST_F(JobTrackerTest, PrunedByTheScheduleReadAndReadAgainWhenTakenAnew) {
  const int64_t now = env_.NowMicros() / kMicrosPerMinute;
  WriteBeside(&env_, &loop_, Folder(), "gone", 100);  // idle for decades
  WriteBeside(&env_, &loop_, Folder(), "kept", 100);
  ScheduleRead read = ReadSchedule(
      "<plist><dict><key>Jobs</key><dict><key>kept</key><dict><key>time</key>"
      "<string>* * * * *</string></dict></dict></dict></plist>");
  ASSERT_TRUE(read.schedule);
  JobTracker jobs(&env_, &loop_);
  jobs.Open(Folder(), false);
  WriteBeside(&env_, &loop_, Folder(), "kept", now + 1);
  jobs.Open(Folder(), false);  // not taken anew: not read again
  jobs.Missed("new", now + 2);
  jobs.SaveAfterPass(env_.NowMicros(), nullptr);
  JobRecordSet file = OnFile();
  EXPECT_EQ(file.jobs.count("gone"), 1u);  // no schedule: all kept
  EXPECT_EQ(file.jobs.at("kept").missed_minute, 100);
  WriteBeside(&env_, &loop_, Folder(), "kept", now + 3);
  jobs.Open(Folder(), true);
  WriteBeside(&env_, &loop_, Folder(), "other", now + 3);
  jobs.Missed("new", now + 4);
  jobs.SaveAfterPass(env_.NowMicros(), &*read.schedule);
  file = OnFile();
  EXPECT_EQ(file.jobs.count("gone"), 0u);
  ASSERT_EQ(file.jobs.count("kept"), 1u);
  // The other helper's record, read back when the lock was taken anew.
  EXPECT_EQ(file.jobs.at("kept").missed_minute, now + 3);
  ASSERT_EQ(file.jobs.count("new"), 1u);
  EXPECT_EQ(file.jobs.at("new").missed_minute, now + 4);
}

}  // namespace
}  // namespace sh
