#include "job_records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/fake_env.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

constexpr int64_t kDay = 24 * 3600 * 1000000LL;
constexpr int64_t kStart = 1797000000000000LL;  // a December 2026 instant

int ExitedWith(int status) { return status << 8; }
int KilledBy(int signal) { return signal; }

class JobRecordsTest : public ::testing::Test {
 protected:
  JobRecordsTest() { env_.now_micros = kStart; }

  std::string Path() const { return dir_.At("ScheduleHelper.state"); }
  // A tool's reading, with the writer taken as alive or gone.
  JobRecordSet Read(bool writer_alive) {
    auto read =
        ReadJobRecords(&env_, Path(), [&](long) { return writer_alive; });
    EXPECT_TRUE(read) << read.error();
    EXPECT_TRUE(read && *read);
    return read && *read ? **read : JobRecordSet();
  }

  TempDir dir_;
  FakeEnv env_{dir_.path()};
};

TEST(JobRecordsFormatTest, EveryRecordAndAnyKeyReadBackTheSame) {
  JobRecordSet set;
  set.writer_pid = 4242;
  std::string every_byte;
  for (int c = 1; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  JobEnd ok{kStart + 5, 17, 0, std::nullopt, 5};
  JobEnd failed{kStart + 9, 18, 3, std::nullopt, 0};
  JobEnd killed{kStart - 7, 19, std::nullopt, SIGKILL, 123456789};
  const std::vector<std::pair<std::string, JobRecord>> cases = {
      {"plain", {kStart, 17, JobRunState::kEnded, ok, std::nullopt, 5}},
      {"",
       {kStart, 18, JobRunState::kEnded, failed, std::nullopt, std::nullopt}},
      {every_byte,
       {kStart, 19, JobRunState::kEnded, killed, std::nullopt, std::nullopt}},
      {"with space and %41",
       {kStart, 20, JobRunState::kRunning, killed, -3, std::nullopt}},
      {"line\nbreak",
       {kStart, 0, JobRunState::kUnknown, std::nullopt, 29956980, -29956980}},
      {"never started, ended",
       {std::nullopt, 0, JobRunState::kEnded, ok, std::nullopt, std::nullopt}},
      {"only missed",
       {std::nullopt, 0, JobRunState::kEnded, std::nullopt, std::nullopt,
        29956980}},
      {"\xe2\x80\xae"
       "bidi",
       {-kStart, 1, JobRunState::kRunning, std::nullopt, std::nullopt,
        std::nullopt}},
  };
  for (const auto& [key, record] : cases) set.jobs[key] = record;
  const std::string text = FormatJobRecords(set);
  Result<JobRecordSet> back = ParseJobRecords(text);
  ASSERT_TRUE(back) << back.error() << "\n" << text;
  EXPECT_EQ(*back, set);
  // One record a line, whatever the key holds.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + cases.size());
  EXPECT_EQ(FormatJobRecords(*back), text);
}

TEST(JobRecordsFormatTest, CorruptTextIsRefusedWhole) {
  const std::string head = "ScheduleHelper state 1\nwriter 5\n";
  const std::string good = "job 100 7 E 200 7 exit:0 100 key\n";
  ASSERT_TRUE(ParseJobRecords(head + good));
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "does not start with"},
      {"other version", "ScheduleHelper state 3\nwriter 5\n",
       "does not start with"},
      {"no writer", "ScheduleHelper state 1\n", "no writer pid"},
      {"writer not a number", "ScheduleHelper state 1\nwriter x\n",
       "no writer pid"},
      {"cut short", head + "job 100 7 E 200 7 exit:0 100 ke",
       "line 3 is cut short"},
      {"not a record", head + "jab 1 2 E - - - - k\n", "not a record"},
      {"few fields", head + "job 100 7 E k\n", "too few fields"},
      {"start without pid", head + "job 100 - E - - - - k\n",
       "start without a pid"},
      {"negative pid", head + "job 100 -3 E - - - - k\n", "pid is wrong"},
      {"state", head + "job 100 7 X - - - - k\n", "state is wrong"},
      {"running without start", head + "job - - R - - - - k\n",
       "runs without a start"},
      {"part of an end", head + "job 100 7 E 200 - - - k\n", "part of an end"},
      {"status out of range", head + "job 100 7 E 200 7 exit:256 1 k\n",
       "exit status is wrong"},
      {"signal 0", head + "job 100 7 E 200 7 signal:0 1 k\n",
       "signal is wrong"},
      {"result", head + "job 100 7 E 200 7 ok 1 k\n", "result is wrong"},
      {"negative duration", head + "job 100 7 E 200 7 exit:0 -1 k\n",
       "end is wrong"},
      {"number with junk", head + "job 100x 7 E - - - - k\n", "start is wrong"},
      {"raw space in key", head + "job 100 7 E - - - - a b\n",
       "unescaped byte"},
      {"broken escape", head + "job 100 7 E - - - - a%4\n", "broken escape"},
      {"not hex", head + "job 100 7 E - - - - a%G0\n", "broken escape"},
      {"twice", head + good + good, "line 4: a key is recorded twice"},
      {"NUL", head + std::string("job 1 2 E - - - - a\0b\n", 22),
       "unescaped byte"},
  };
  for (const auto& c : cases) {
    Result<JobRecordSet> parsed = ParseJobRecords(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_NE(parsed.error().find(c.reason), std::string::npos)
        << c.name << ": " << parsed.error();
  }
}

TEST_F(JobRecordsTest, StartsAndEndsAreWrittenOwnerOnlyOnlyWhenChanged) {
  JobRecords records(&env_, 4242);
  records.Load(Path());
  EXPECT_TRUE(records.Save(env_.now_micros, nullptr));
  EXPECT_FALSE(env_.FileExists(Path())) << "nothing happened: nothing written";
  records.Started("ok", kStart, 101);
  records.Started("three", kStart, 102);
  records.Started("killed", kStart, 103);
  records.Started("still", kStart, 104);
  records.Ended("ok", 101, kStart + 400000, ExitedWith(0), 400000);
  records.Ended("three", 102, kStart + 2 * kDay, ExitedWith(3), 2 * kDay);
  records.Ended("killed", 103, kStart + 3000000, KilledBy(SIGKILL), 3000000);
  ASSERT_TRUE(records.Save(env_.now_micros, nullptr));
  struct stat info;
  ASSERT_EQ(stat(Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(ListFolder(dir_.path()),
            (std::vector<std::string>{"ScheduleHelper.state"}));

  const JobRecordSet seen = Read(true);
  EXPECT_EQ(seen, records.records());
  EXPECT_EQ(seen.writer_pid, 4242);
  EXPECT_EQ(seen.jobs.at("ok").end->exit_status, 0);
  EXPECT_EQ(seen.jobs.at("three").end->exit_status, 3);
  EXPECT_EQ(seen.jobs.at("three").end->duration_micros, 2 * kDay);
  EXPECT_EQ(seen.jobs.at("killed").end->signal, SIGKILL);
  EXPECT_EQ(seen.jobs.at("still").state, JobRunState::kRunning);
  EXPECT_EQ(seen.jobs.at("still").start_pid, 104);
  // A writer that is gone leaves its running jobs unknown to a tool.
  EXPECT_EQ(Read(false).jobs.at("still").state, JobRunState::kUnknown);

  // Unchanged: not written again (a file put there stays).
  WriteFileBytes(Path(), "left alone", 0600);
  EXPECT_TRUE(records.Save(env_.now_micros, nullptr));
  EXPECT_EQ(ReadFileBytes(Path()), "left alone");
  EXPECT_TRUE(env_.log_lines.empty());
}

TEST_F(JobRecordsTest, AnEarlierStartEndingLeavesTheLaterOneRunning) {
  JobRecords records(&env_, 1);
  records.Load(Path());
  records.Started("k", kStart, 10);
  records.Started("k", kStart + 60000000, 11);
  records.Ended("k", 10, kStart + 90000000, ExitedWith(1), 90000000);
  const JobRecord& record = records.records().jobs.at("k");
  EXPECT_EQ(record.state, JobRunState::kRunning);
  EXPECT_EQ(record.start_pid, 11);
  EXPECT_EQ(record.end->pid, 10);
  records.Ended("k", 11, kStart + 120000000, ExitedWith(0), 60000000);
  EXPECT_EQ(records.records().jobs.at("k").state, JobRunState::kEnded);
  // A start whose pid is not known can never be seen to end.
  records.Started("k", kStart + 180000000, 0);
  EXPECT_EQ(records.records().jobs.at("k").state, JobRunState::kUnknown);
}

TEST_F(JobRecordsTest, StartsOfAHelperThatIsGoneBecomeUnknownAtLoad) {
  {
    JobRecords before(&env_, 1);
    before.Load(Path());
    before.Started("orphan", kStart, 50);
    before.Started("done", kStart, 51);
    before.Ended("done", 51, kStart + 1, ExitedWith(0), 1);
    ASSERT_TRUE(before.Save(env_.now_micros, nullptr));
  }
  JobRecords after(&env_, 2);
  after.Started("mine", kStart + 5, 60);  // before the file was read
  after.Load(Path());
  EXPECT_EQ(after.records().jobs.at("orphan").state, JobRunState::kUnknown);
  EXPECT_EQ(after.records().jobs.at("done").state, JobRunState::kEnded);
  EXPECT_EQ(after.records().jobs.at("mine").state, JobRunState::kRunning);
  ASSERT_TRUE(after.Save(env_.now_micros, nullptr));
  // The new writer is alive, and still says unknown.
  const JobRecordSet seen = Read(true);
  EXPECT_EQ(seen.writer_pid, 2);
  EXPECT_EQ(seen.jobs.at("orphan").state, JobRunState::kUnknown);
  EXPECT_EQ(seen.jobs.at("mine").state, JobRunState::kRunning);
  // Loading again (the lock taken anew) keeps this helper's own starts.
  after.Load(Path());
  EXPECT_EQ(after.records().jobs.at("mine").state, JobRunState::kRunning);
}

TEST_F(JobRecordsTest, AnUntrustedFileIsLoggedOnceAndReplaced) {
  const std::string big(kMaxJobRecordsBytes + 1, 'x');
  const struct {
    const char* name;
    std::string contents;
    const char* reason;
  } cases[] = {
      {"garbage", "not a state file\n", "does not start with"},
      {"truncated", "ScheduleHelper state 1\nwriter 3\njob 1 2 E - -",
       "cut short"},
      {"oversized", "ScheduleHelper state 1\nwriter 3\n" + big, "large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(Path(), c.contents, 0644);
    env_.log_lines.clear();
    JobRecords records(&env_, 9);
    records.Load(Path());
    ASSERT_EQ(env_.log_lines.size(), 1u);
    EXPECT_NE(env_.log_lines[0].find("error in state file \"" + Path() + "\""),
              std::string::npos);
    EXPECT_NE(env_.log_lines[0].find(c.reason), std::string::npos)
        << env_.log_lines[0];
    EXPECT_NE(env_.log_lines[0].find("it is replaced"), std::string::npos);
    EXPECT_TRUE(records.records().jobs.empty());
    // Replaced at once by what this helper holds: nothing.
    EXPECT_EQ(ReadFileBytes(Path()), "ScheduleHelper state 2\nwriter 9\n");
    records.Started("k", kStart, 5);
    EXPECT_TRUE(records.Save(env_.now_micros, nullptr));
    EXPECT_EQ(env_.log_lines.size(), 1u);
  }
}

TEST_F(JobRecordsTest, AFolderInTheFilesPlaceFailsTheWriteAndIsSaidOnce) {
  ASSERT_EQ(mkdir(Path().c_str(), 0700), 0);
  JobRecords records(&env_, 9);
  records.Load(Path());  // cannot be read: logged, and cannot be replaced
  ASSERT_EQ(env_.log_lines.size(), 2u);
  EXPECT_NE(env_.log_lines[0].find("it is replaced"), std::string::npos);
  EXPECT_NE(env_.log_lines[1].find("error in state file \"" + Path() + "\""),
            std::string::npos);
  for (int pass = 0; pass < 3; ++pass) {
    records.Started("k", kStart + pass, 5 + pass);
    EXPECT_FALSE(records.Save(env_.now_micros, nullptr));
  }
  EXPECT_EQ(env_.log_lines.size(), 2u) << "one line until it works again";
  // Nothing but the folder: no temporary file left behind.
  EXPECT_EQ(ListFolder(dir_.path()),
            (std::vector<std::string>{"ScheduleHelper.state"}));
  EXPECT_TRUE(ListFolder(Path()).empty());
  ASSERT_EQ(rmdir(Path().c_str()), 0);
  EXPECT_TRUE(records.Save(env_.now_micros, nullptr));
  EXPECT_EQ(Read(true).jobs.at("k").start_pid, 7);
}

TEST_F(JobRecordsTest, KeysGoneFromTheScheduleDropOutAfterAWeek) {
  JobRecords records(&env_, 1);
  records.Load(Path());
  const struct {
    const char* key;
    int64_t age;
    bool in_schedule;
    bool running;
    bool kept;
  } cases[] = {
      {"gone, week old", 7 * kDay, false, false, false},
      {"gone, long ago", 400 * kDay, false, false, false},
      {"gone, six days", 6 * kDay, false, false, true},
      {"scheduled, long ago", 400 * kDay, true, false, true},
      {"gone but running", 30 * kDay, false, true, true},
  };
  for (const auto& c : cases) {
    records.Started(c.key, kStart - c.age, 100);
    if (!c.running) {
      records.Ended(c.key, 100, kStart - c.age, ExitedWith(0), 0);
    }
  }
  ASSERT_TRUE(records.Save(env_.now_micros, [&](std::string_view key) {
    for (const auto& c : cases) {
      if (key == c.key) return c.in_schedule;
    }
    return false;
  }));
  const JobRecordSet seen = Read(true);
  for (const auto& c : cases) {
    EXPECT_EQ(seen.jobs.count(c.key), c.kept ? 1u : 0u) << c.key;
  }
}

TEST_F(JobRecordsTest, ManyKeysRoundTripAndTheFileStaysBounded) {
  JobRecords records(&env_, 1);
  records.Load(Path());
  constexpr int kKeys = 100000;
  for (int i = 0; i < kKeys; ++i) {
    records.Started("job number " + std::to_string(i), kStart + i, 1000 + i);
  }
  ASSERT_TRUE(records.Save(env_.now_micros, nullptr));
  EXPECT_EQ(Read(true), records.records());

  // Keys long enough to pass the bound: the ones idle longest go.
  JobRecords huge(&env_, 1);
  const std::string padding(4000, 'k');
  const int many = static_cast<int>(kMaxCompactedJobRecordsBytes / 4000) + 100;
  for (int i = 0; i < many; ++i) {
    huge.Started(std::to_string(i) + padding, kStart + i, 0);
  }
  huge.Load(Path() + ".big");
  ASSERT_TRUE(huge.Save(env_.now_micros, nullptr));
  const JobRecordSet seen = Read(true);
  (void)seen;
  auto big = ReadJobRecords(&env_, Path() + ".big", nullptr);
  ASSERT_TRUE(big && *big) << big.error();
  EXPECT_LT((*big)->jobs.size(), static_cast<size_t>(many));
  EXPECT_GT((*big)->jobs.size(), static_cast<size_t>(many) - 200);
  EXPECT_EQ((*big)->jobs.count(std::to_string(many - 1) + padding), 1u);
  EXPECT_EQ((*big)->jobs.count("0" + padding), 0u);
  EXPECT_LE(ReadFileBytes(Path() + ".big").size(),
            kMaxCompactedJobRecordsBytes);
}

}  // namespace
}  // namespace sh
