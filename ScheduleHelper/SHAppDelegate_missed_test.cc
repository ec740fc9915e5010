// Every job due in a minute no pass judged is named and recorded as
// missed; a start in a minute judged late says so; a stop keeps the ends
// it collected.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "SHAppDelegate.h"
#include "job_records.h"
#include "platform/minutes.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

constexpr int64_t kSecond = 1000000;

ServerType MySqlEdition() { return 1; }

using Line = std::pair<LogPriority, std::string>;

class MissedJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.SetUtc(2026, 12, 17, 8, 0, 1);
    staged_ = StageHost(&env_, MySqlEdition());
  }
  void WriteSchedule(const std::string& value) {
    WritePlistWithPython(staged_.schedule_path, value, PlistFormat::kBinary);
  }
  std::string StatePath() const {
    return JobRecordsPath(staged_.support_folder);
  }
  JobRecordSet OnFile() {
    Result<JobRecordSet> read = ParseJobRecords(ReadFileBytes(StatePath()));
    EXPECT_TRUE(read) << read.error();
    return read ? *read : JobRecordSet();
  }
  static int64_t Minute(int hour, int minute) {
    FakeEnv clock("/nonexistent");
    clock.SetUtc(2026, 12, 17, hour, minute, 0);
    return UtcMinuteOf(clock.now_micros);
  }
  std::vector<std::string> LinesAt(LogPriority priority) const {
    std::vector<std::string> lines;
    for (const Line& line : env_.all_log_lines) {
      if (line.first == priority) lines.push_back(line.second);
    }
    return lines;
  }
  // The next pass `loop` armed.
  static void Fire(RecordingRunLoop* loop) {
    ASSERT_FALSE(loop->actions.empty());
    std::function<void()> action = loop->actions.back();
    action();
  }

  TempDir dir_;
  FakeEnv env_{dir_.path()};
  RecordingRunLoop loop_{&env_};
  StagedHost staged_;
};

constexpr char kJobs[] =
    "{'Jobs': {'every': {'time': '* * * * *', 'command': ['every']},"
    "          'at0805': {'time': '5 8 * * *', 'command': ['at0805']},"
    "          'at0802': {'time': '2 8 * * *', 'command': ['at0802']},"
    "          'later': {'time': '30 12 * * *', 'command': ['later']}}}";

TEST_F(MissedJobsTest, AClockJumpNamesTheJobsDueInTheMinutesLetGo) {
  WriteSchedule(kJobs);
  SHAppDelegate delegate(&env_, &loop_, MySqlEdition);
  delegate.applicationDidFinishLaunching();  // 08:00
  env_.SetUtc(2026, 12, 17, 8, 8, 1);        // 08:01 .. 08:07 not judged
  Fire(&loop_);
  EXPECT_EQ(env_.log_lines,
            std::vector<std::string>{
                "error in clock: 7 minutes not judged, 2026-12-17 08:01 UTC "
                "to 2026-12-17 08:07 UTC: the clock jumped ahead or the "
                "machine slept; due then and not started: \"at0802\", "
                "\"at0805\", \"every\" (7 times)"});
  const JobRecordSet records = OnFile();
  EXPECT_EQ(records.jobs.at("at0805").missed_minute, Minute(8, 5));
  EXPECT_EQ(records.jobs.at("at0802").missed_minute, Minute(8, 2));
  EXPECT_FALSE(records.jobs.at("at0805").start_micros);
  // Missed up to 08:07, then started at 08:08.
  EXPECT_EQ(records.jobs.at("every").missed_minute, Minute(8, 7));
  EXPECT_EQ(records.jobs.at("every").start_micros, env_.now_micros);
  EXPECT_EQ(records.jobs.count("later"), 0u);
}

TEST_F(MissedJobsTest, TheFirstTenAreNamedAndTheRestCounted) {
  std::string jobs = "{'Jobs': {";
  for (int i = 0; i < 13; ++i) {
    jobs += "'j" + std::to_string(10 + i) +
            "': {'time': '3 8 * * *', 'command': ['x']},";
  }
  WriteSchedule(jobs + "}}");
  SHAppDelegate delegate(&env_, &loop_, MySqlEdition);
  delegate.applicationDidFinishLaunching();
  env_.SetUtc(2026, 12, 17, 9, 0, 1);
  Fire(&loop_);
  ASSERT_EQ(env_.log_lines.size(), 1u);
  const std::string& line = env_.log_lines[0];
  EXPECT_NE(line.find("not started: \"j10\", \"j11\", "), std::string::npos)
      << line;
  EXPECT_NE(line.find(", \"j19\" and 3 more"), std::string::npos) << line;
  EXPECT_EQ(line.find("j20"), std::string::npos) << line;
  EXPECT_EQ(OnFile().jobs.size(), 13u) << "each recorded, named or not";
}

TEST_F(MissedJobsTest, AHelperStartedAfterAGapSaysWhatDidNotStart) {
  WriteSchedule(kJobs);
  {
    SHAppDelegate before(&env_, &loop_, MySqlEdition);
    before.applicationDidFinishLaunching();  // judges 08:00, then is gone
  }
  env_.all_log_lines.clear();
  const struct {
    const char* name;
    int day, hour, minute;
    std::string line;
  } cases[] = {
      {"two hours", 17, 10, 0,
       "jobs due while no helper ran, 2026-12-17 08:01 UTC to 2026-12-17 "
       "09:59 UTC, not started: \"at0802\", \"at0805\", \"every\" (119 "
       "times)"},
      // Only the last day of a longer gap is looked at.
      {"three days", 20, 10, 0,
       "jobs due while no helper ran, 2026-12-19 10:00 UTC to 2026-12-20 "
       "09:59 UTC, not started: \"at0802\", \"at0805\", \"every\" (1440 "
       "times), \"later\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.all_log_lines.clear();
    env_.SetUtc(2026, 12, c.day, c.hour, c.minute, 30);
    RecordingRunLoop loop(&env_);
    SHAppDelegate after(&env_, &loop, MySqlEdition);
    after.applicationDidFinishLaunching();
    // Not a failure of this helper: a warning, not an error.
    EXPECT_TRUE(env_.log_lines.empty());
    EXPECT_EQ(LinesAt(LogPriority::kWarning), std::vector<std::string>{c.line});
  }
  const JobRecordSet records = OnFile();
  EXPECT_EQ(records.jobs.at("at0805").missed_minute,
            Minute(8, 5) + 3 * 24 * 60);
  EXPECT_EQ(records.jobs.at("later").missed_minute,
            Minute(12, 30) + 2 * 24 * 60);
}

TEST_F(MissedJobsTest, AStartInAMinuteJudgedLateIsMarked) {
  WriteSchedule(kJobs);
  SHAppDelegate delegate(&env_, &loop_, MySqlEdition);
  delegate.applicationDidFinishLaunching();  // 08:00
  env_.all_log_lines.clear();
  env_.SetUtc(2026, 12, 17, 8, 3, 1);  // 08:01 and 08:02 caught up
  Fire(&loop_);
  EXPECT_TRUE(env_.log_lines.empty());
  EXPECT_EQ(LinesAt(LogPriority::kInfo),
            (std::vector<std::string>{
                "started job \"every\" (pid 1001) for 08:01, 2 minutes late",
                "started job \"at0802\" (pid 1002) for 08:02, 1 minute late",
                "started job \"every\" (pid 1003) for 08:02, 1 minute late",
                "started job \"every\" (pid 1004)"}));
  const JobRecordSet records = OnFile();
  EXPECT_EQ(records.jobs.at("at0802").due_minute, Minute(8, 2));
  EXPECT_EQ(records.jobs.at("at0802").start_micros, env_.now_micros);
  EXPECT_FALSE(records.jobs.at("every").due_minute) << "on time at last";
}

TEST_F(MissedJobsTest, AStopKeepsTheEndsItCollected) {
  WriteSchedule(kJobs);
  SHAppDelegate delegate(&env_, &loop_, MySqlEdition);
  delegate.applicationDidFinishLaunching();  // "every", pid 1000
  ASSERT_EQ(env_.launched_pids, std::vector<long>{1000});
  delegate.jobsEnded({ChildEnd{1000, 0, env_.monotonic_micros + kSecond}});
  // The ends' write waits a second on the loop; a stop comes first.
  EXPECT_EQ(OnFile().jobs.at("every").state, JobRunState::kRunning);
  delegate.applicationWillTerminate(SIGTERM);
  const JobRecord every = OnFile().jobs.at("every");
  EXPECT_EQ(every.state, JobRunState::kEnded);
  ASSERT_TRUE(every.end);
  EXPECT_EQ(every.end->exit_status, 0);
}

}  // namespace
}  // namespace sh
