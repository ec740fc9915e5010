// Each job the delegate starts is logged when it starts and when it ends,
// at the priority its end deserves.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "SHAppDelegate.h"
#include "job_records.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

constexpr int64_t kSecond = 1000000;

using Line = std::pair<LogPriority, std::string>;

// Wait statuses as waitpid(2) encodes them.
int Exited(int status) { return status << 8; }
int Killed(int signal_number) { return signal_number; }

class JobLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.SetUtc(2026, 12, 16, 10, 30, 45);
    env_.monotonic_micros = 500 * kSecond;
    staged_ = StageHost(&env_, MySqlEdition());
  }
  void WriteSchedule(const std::string& value) {
    WritePlistWithPython(staged_.schedule_path, value, PlistFormat::kXml);
  }

  TempDir dir_;
  FakeEnv env_{dir_.path()};
  RecordingRunLoop loop_{&env_};
  SHAppDelegate delegate_{&env_, &loop_, MySqlEdition};
  StagedHost staged_;
};

TEST_F(JobLinesTest, StartsAreLoggedAtInfoWithTheirPids) {
  WriteSchedule(
      "{'Jobs': {'a': {'time': '30 10 * * *', 'command': ['one']},"
      "          'b\"\\n': {'time': '* * * * *', 'command': ['two']}}}");
  delegate_.loadSchedule();
  ASSERT_EQ(env_.launched_pids, (std::vector<long>{1000, 1001}));
  EXPECT_EQ(env_.all_log_lines,
            (std::vector<Line>{
                {LogPriority::kInfo, "started job \"a\" (pid 1000)"},
                {LogPriority::kInfo, "started job \"b\\\"\\n\" (pid 1001)"}}));
  EXPECT_TRUE(env_.log_lines.empty());  // no failure among them
  EXPECT_EQ(delegate_.running_jobs(), 2u);
  // Each job's output stream is named after its key.
  EXPECT_EQ(env_.launches[0].journal_identifier, "ScheduleHelper/a");
  EXPECT_EQ(env_.launches[1].journal_identifier, "ScheduleHelper/b\"\\n");
}

// Records idle for over a week are dropped when their key left the
// schedule, kept while it is still there, and new starts are added. They go
// when the file is written whole: here at once, over a file of the version
// before (whose records are kept as they were).
TEST_F(JobLinesTest, OldRecordsOfKeysGoneFromTheScheduleDropOut) {
  WriteSchedule(
      "{'Jobs': {'kept': {'time': '0 3 1 1 *', 'command': ['one']},"
      "          'due': {'time': '* * * * *', 'command': ['two']}}}");
  const int64_t month_ago = env_.now_micros - 30 * 86400 * kSecond;
  std::string text = "ScheduleHelper state 1\nwriter 3\n";
  for (const char* key : {"kept", "gone", "gone%20too"}) {
    text += "job " + std::to_string(month_ago) + " 7 E " +
            std::to_string(month_ago) + " 7 exit:0 " + std::to_string(kSecond) +
            " " + key + "\n";
  }
  const std::string path = JobRecordsPath(staged_.support_folder);
  WriteFileBytes(path, text, 0600);
  delegate_.loadSchedule();
  ASSERT_EQ(env_.launched_pids.size(), 1u);
  const Result<JobRecordSet> saved = ParseJobRecords(ReadFileBytes(path));
  ASSERT_TRUE(saved) << saved.error();
  std::vector<std::string> keys;
  for (const auto& [key, record] : saved->jobs) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"due", "kept"}));
  JobRecord kept;
  kept.start_micros = month_ago;
  kept.start_pid = 7;
  kept.end = JobEnd{month_ago, 7, 0, std::nullopt, kSecond};
  EXPECT_EQ(saved->jobs.at("kept"), kept);
}

TEST_F(JobLinesTest, AFailedStartLogsNoStartLine) {
  WriteSchedule("{'Jobs': {'a': {'time': '* * * * *', 'command': ['one']}}}");
  env_.launch_error = "Resource temporarily unavailable";
  delegate_.loadSchedule();
  ASSERT_EQ(env_.all_log_lines.size(), 1u);
  EXPECT_EQ(env_.all_log_lines[0].first, LogPriority::kError);
  EXPECT_EQ(delegate_.running_jobs(), 0u);
}

struct EndCase {
  const char* name;
  int wait_status;
  int64_t after_micros;
  LogPriority priority;
  std::string line;
};

TEST_F(JobLinesTest, EndsAreLoggedWithStatusSignalAndDuration) {
  const EndCase cases[] = {
      {"status 0", Exited(0), 400000, LogPriority::kInfo,
       "job \"k\" (pid 1000) exited with status 0 after 0.4 s"},
      {"status 3", Exited(3), 12 * kSecond, LogPriority::kWarning,
       "job \"k\" (pid 1000) exited with status 3 after 12 s"},
      {"status 127", Exited(127), 184 * kSecond, LogPriority::kWarning,
       "job \"k\" (pid 1000) exited with status 127 after 3 min 4 s"},
      {"SIGKILL", Killed(SIGKILL), (2 * 3600 + 300) * kSecond,
       LogPriority::kWarning,
       "job \"k\" (pid 1000) was killed by signal SIGKILL after 2 h 5 min"},
      {"SIGTERM", Killed(SIGTERM), 0, LogPriority::kWarning,
       "job \"k\" (pid 1000) was killed by signal SIGTERM after 0.0 s"},
  };
  for (const EndCase& c : cases) {
    LogPriority priority = LogPriority::kError;
    EXPECT_EQ(JobEndLine("k", 1000, c.wait_status, c.after_micros, &priority),
              c.line)
        << c.name;
    EXPECT_EQ(priority, c.priority) << c.name;
  }
}

// b ends first, then a child this delegate did not start, then a.
TEST_F(JobLinesTest, EndsOfItsOwnJobsAreLoggedOthersNot) {
  WriteSchedule(
      "{'Jobs': {'a': {'time': '* * * * *', 'command': ['one']},"
      "          'b': {'time': '* * * * *', 'command': ['two']}}}");
  delegate_.loadSchedule();
  ASSERT_EQ(env_.launched_pids, (std::vector<long>{1000, 1001}));
  env_.all_log_lines.clear();
  delegate_.jobEnded(ChildEnd{1001, Killed(SIGKILL), 503 * kSecond});
  delegate_.jobEnded(ChildEnd{4242, Exited(1), 503 * kSecond});
  delegate_.jobEnded(ChildEnd{1000, Exited(0), 500 * kSecond + 700000});
  // An end seen twice is logged once.
  delegate_.jobEnded(ChildEnd{1000, Exited(0), 501 * kSecond});
  EXPECT_EQ(
      env_.all_log_lines,
      (std::vector<Line>{
          {LogPriority::kWarning,
           "job \"b\" (pid 1001) was killed by signal SIGKILL after 3.0 s"},
          {LogPriority::kInfo,
           "job \"a\" (pid 1000) exited with status 0 after 0.7 s"}}));
  EXPECT_EQ(delegate_.running_jobs(), 0u);
}

TEST_F(JobLinesTest, ALoopDrivenEndIsLogged) {
  RunLoop plain(&env_);
  SHAppDelegate delegate(&env_, &plain, MySqlEdition);
  WriteSchedule("{'Jobs': {'a': {'time': '* * * * *', 'command': ['one']}}}");
  env_.SetUtc(2026, 12, 16, 10, 30, 1);
  delegate.loadSchedule();  // arms the next pass on the plain loop
  ASSERT_EQ(env_.launched_pids, (std::vector<long>{1000}));
  env_.ended_children = {ChildEnd{1000, Exited(3), 512 * kSecond}};
  // The first sleep toward the next pass is followed by a reap.
  ASSERT_TRUE(plain.RunOne());
  const Line end{LogPriority::kWarning,
                 "job \"a\" (pid 1000) exited with status 3 after 12 s"};
  ASSERT_GE(env_.all_log_lines.size(), 2u);
  EXPECT_EQ(env_.all_log_lines[1], end);
}

}  // namespace
}  // namespace sh
