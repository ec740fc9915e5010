#include "jobs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "edition/support_folders.h"
#include "inspect_test_util.h"
#include "next.h"
#include "platform/instance_lock.h"

namespace sh::inspect {
namespace {

// 2026-12-17 08:00 UTC, a Thursday.
constexpr int64_t kNow = 1797494400;
constexpr int64_t kMicros = 1000000;

std::string Job(const std::string& key, const std::string& time) {
  return "<key>" + key + "</key><dict><key>time</key><string>" + time +
         "</string><key>command</key><array/></dict>";
}

Schedule ScheduleOf(const std::string& jobs) {
  ScheduleRead read =
      ReadSchedule(ScheduleXml("<key>Jobs</key><dict>" + jobs + "</dict>"));
  EXPECT_TRUE(read.schedule) << read.reason();
  return read.schedule ? std::move(*read.schedule) : Schedule();
}

JobRecord Ended(long pid, std::optional<int> status, std::optional<int> sig) {
  JobRecord record;
  record.start_micros = (kNow - 3600) * kMicros;
  record.start_pid = pid;
  record.end = JobEnd{(kNow - 3590) * kMicros, pid, status, sig, 10 * kMicros};
  return record;
}

JobRecord Started(long pid, JobRunState state) {
  JobRecord record;
  record.start_micros = (kNow - 60) * kMicros;
  record.start_pid = pid;
  record.state = state;
  return record;
}

TEST(JobsTest, RowsGoByTheirNextMinuteWithTheLastResultOfEach) {
  ScopedTimeZone zone("UTC");
  PosixEnv env(OptionsWith(0));
  const Schedule schedule =
      ScheduleOf(Job("never due", "0 0 31 2 *") + Job("at ten", "0 10 * * *") +
                 Job("twice", "0 9 * * *") + Job("at nine", "0 9 * * *") +
                 Job("every minute", "* * * * *") + Job("twice", "30 8 * * *") +
                 Job("no record", "0 12 * * *"));
  JobRecordSet records;
  records.jobs["at ten"] = Ended(10, 0, std::nullopt);
  records.jobs["twice"] = Ended(11, 3, std::nullopt);
  records.jobs["at nine"] = Ended(12, std::nullopt, SIGKILL);
  records.jobs["every minute"] = Started(13, JobRunState::kRunning);
  records.jobs["never due"] = Started(14, JobRunState::kUnknown);
  records.jobs["not in the schedule"] = Ended(15, 0, std::nullopt);
  const JobsReport report =
      BuildJobsReport(&env, schedule, &records, kNow, kNow + 60);

  const struct {
    const char* key;
    const char* next;
    const char* result;
  } expected[] = {
      {"every minute", "2026-12-17 08:01 +0000", "running"},
      {"twice", "2026-12-17 08:30 +0000", "status 3"},  // the last entry
      {"at nine", "2026-12-17 09:00 +0000", "signal SIGKILL"},
      {"at ten", "2026-12-17 10:00 +0000", "ok"},
      {"no record", "2026-12-17 12:00 +0000", "never"},
      {"never due", "", "unknown"},
  };
  ASSERT_EQ(report.rows.size(), std::size(expected));
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const JobRow& row = report.rows[i];
    EXPECT_EQ(row.key, expected[i].key) << i;
    EXPECT_EQ(row.next ? FormatLocalTime(*row.next) : "", expected[i].next)
        << row.key;
    EXPECT_EQ(ResultText(row.last), expected[i].result) << row.key;
  }

  const std::string table = JobsTable(&env, report);
  EXPECT_EQ(table.substr(0, table.find('\n')),
            "NEXT                    LEFT   LAST                    RESULT  "
            "        KEY");
  EXPECT_NE(table.find("2026-12-17 08:30 +0000  30min  2026-12-17 07:00 +0000"
                       "  status 3        \"twice\"\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("-                       -      2026-12-17 07:59 "
                       "+0000  unknown         \"never due\"\n"),
            std::string::npos)
      << table;

  const nlohmann::ordered_json document = JobsJson(&env, report);
  EXPECT_EQ(document["schema_version"], 1);
  ASSERT_EQ(document["jobs"].size(), std::size(expected));
  const auto& twice = document["jobs"][1];
  EXPECT_EQ(twice.dump(),
            "{\"key\":\"twice\",\"time\":\"30 8 * * *\",\"next\":\"2026-12-17T"
            "08:30:00+00:00\",\"last_start\":\"2026-12-17T07:00:00+00:00\","
            "\"last_pid\":11,\"last_exit_status\":3,\"last_signal\":null,"
            "\"running\":false,\"last_result\":\"status 3\",\"last_due\":"
            "null,\"last_missed\":null}");
  EXPECT_EQ(document["jobs"][0]["running"], true);
  EXPECT_EQ(document["jobs"][0]["last_exit_status"], nullptr);
  EXPECT_EQ(document["jobs"][2]["last_signal"], "SIGKILL");
  EXPECT_EQ(document["jobs"][2]["last_exit_status"], nullptr);
  EXPECT_EQ(document["jobs"][4]["last_start"], nullptr);
  EXPECT_EQ(document["jobs"][4]["last_pid"], nullptr);
  EXPECT_EQ(document["jobs"][5]["next"], nullptr);
  EXPECT_EQ(document["jobs"][5]["running"], false);
}

// A job due in a minute no pass judged shows "missed HH:MM" until it
// starts again; a start in a minute judged late shows the minute it was
// due for.
TEST(JobsTest, MissedMinutesAndLateStartsShowWhatWasDue) {
  ScopedTimeZone zone("Asia/Kolkata");  // +05:30: local minutes, not UTC
  PosixEnv env(OptionsWith(0));
  const Schedule schedule =
      ScheduleOf(Job("missed", "5 8 * * *") + Job("then ran", "0 7 * * *") +
                 Job("late", "19 3 * * *") + Job("only missed", "0 9 * * *"));
  const int64_t minute = kNow / 60;
  JobRecordSet records;
  records.jobs["missed"] = Ended(10, 0, std::nullopt);  // an hour ago
  records.jobs["missed"].missed_minute = minute - 7;
  records.jobs["then ran"] = Ended(11, 0, std::nullopt);
  records.jobs["then ran"].missed_minute = minute - 61;
  records.jobs["late"] = Ended(12, 0, std::nullopt);
  records.jobs["late"].due_minute = minute - 62;
  records.jobs["only missed"].missed_minute = minute - 30;
  const JobsReport report =
      BuildJobsReport(&env, schedule, &records, kNow, kNow + 60);
  std::map<std::string, const JobRow*> rows;
  for (const JobRow& row : report.rows) rows[row.key] = &row;
  EXPECT_EQ(ResultText(&env, rows["missed"]->last), "missed 13:23");
  EXPECT_EQ(ResultText(&env, rows["then ran"]->last), "ok");
  EXPECT_EQ(ResultText(&env, rows["late"]->last), "ok");
  EXPECT_EQ(ResultText(&env, rows["only missed"]->last), "missed 13:00");

  const std::string table = JobsTable(&env, report);
  EXPECT_NE(table.find("2026-12-17 12:30 +0530  missed 13:23"),
            std::string::npos)
      << table;
  // The start came at 12:30; it was due at 12:28.
  EXPECT_NE(table.find("2026-12-17 12:28 +0530  ok"), std::string::npos)
      << table;
  EXPECT_NE(table.find("-                       missed 13:00"),
            std::string::npos)
      << table;

  const nlohmann::json document =
      nlohmann::json::parse(JobsJson(&env, report).dump());
  std::map<std::string, nlohmann::json> by_key;
  for (const auto& job : document["jobs"]) by_key[job["key"]] = job;
  EXPECT_EQ(by_key["missed"]["last_result"], "missed 13:23");
  EXPECT_EQ(by_key["missed"]["last_missed"], "2026-12-17T13:23:00+05:30");
  EXPECT_EQ(by_key["late"]["last_due"], "2026-12-17T12:28:00+05:30");
  EXPECT_EQ(by_key["late"]["last_start"], "2026-12-17T12:30:00+05:30");
  EXPECT_EQ(by_key["then ran"]["last_due"], nullptr);
  EXPECT_EQ(by_key["only missed"]["last_start"], nullptr);
}

TEST(JobsTest, KeysAreEscapedInTheTableAndValidInJson) {
  ScopedTimeZone zone("UTC");
  PosixEnv env(OptionsWith(0));
  const std::string bidi =
      "\xe2\x80\xae"
      "evil";
  const Schedule schedule =
      ScheduleOf(Job(bidi, "0 9 * * *") + Job("tab&#9;\"q\"\\", "0 10 * * *"));
  const JobsReport report =
      BuildJobsReport(&env, schedule, nullptr, kNow, kNow);
  const std::string table = JobsTable(&env, report);
  EXPECT_EQ(table.find("\xe2\x80\xae"), std::string::npos) << table;
  EXPECT_NE(table.find("\"\\u202eevil\"\n"), std::string::npos) << table;
  EXPECT_NE(table.find("\"tab\\t\\\"q\\\"\\\\\"\n"), std::string::npos)
      << table;
  const nlohmann::json back =
      nlohmann::json::parse(JobsJson(&env, report).dump());
  EXPECT_EQ(back["jobs"][0]["key"], bidi);
  EXPECT_EQ(back["jobs"][1]["key"], "tab\t\"q\"\\");
}

TEST(JobsTest, WordsForTimeLeftAndSignals) {
  const struct {
    int64_t seconds;
    const char* text;
  } left[] = {{0, "now"},
              {59, "now"},
              {60, "1min"},
              {3600, "1h"},
              {3900, "1h 5min"},
              {86400, "1 day"},
              {2 * 86400 + 3 * 3600 + 300, "2 days 3h"}};
  for (const auto& c : left) {
    EXPECT_EQ(LeftText(kNow, kNow + c.seconds), c.text) << c.seconds;
  }
  EXPECT_EQ(SignalName(SIGKILL), "SIGKILL");
  EXPECT_EQ(SignalName(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(SignalName(SIGRTMIN + 2), "SIGRTMIN+2");
  EXPECT_EQ(SignalName(100), "SIG100");
}

// A home with the helper's support folder, and a context for the commands.
class JobsCommandTest : public SupportFolderTest {
 protected:
  JobsCommandTest() : SupportFolderTest(kNow) {
    // Processes are read from a tree of the test's own.
    context_.system.proc_root = dir_.At("proc");
    context_.system.system_root = dir_.At("root");
    context_.system.ticks_per_second = 100;
    dir_.WriteFile("proc/stat", "btime 1797490000\n");
  }

  ScopedTimeZone zone_{"UTC"};
};

TEST_F(JobsCommandTest, ReadsTheHelpersScheduleAndRecords) {
  JobsOptions options;
  // No helper runs: said, and status 1; the times are this tool's.
  EXPECT_EQ(Capture(JobsCommand(), [&] { return RunJobs(options, context_); }),
            1);
  EXPECT_EQ(out_,
            "times in this tool's zone: TZ=\"UTC\" (no helper runs)\n"
            "no schedule file: nothing is scheduled\n");
  EXPECT_NE(err_.find("warning: no helper runs for this user"),
            std::string::npos)
      << err_;
  WriteFileBytes(support_ + "/schedule.plist",
                 ScheduleXml("<key>Jobs</key><dict>" + Job("a", "0 9 * * *") +
                             Job("b", "* * * * *") + "</dict>"));
  EXPECT_EQ(Capture(JobsCommand(), [&] { return RunJobs(options, context_); }),
            1);
  EXPECT_NE(out_.find("\n2026-12-17 08:00 +0000  now   -     never   \"b\"\n"),
            std::string::npos)
      << out_;

  // Records of a helper that still holds the lock: running stays running.
  // Its process is not seen here: the times are this tool's, and said so.
  InstanceLock lock(InstanceLockPath(support_));
  ASSERT_TRUE(lock.TryAcquire(nullptr).value());
  std::string error;
  ASSERT_TRUE(lock.RecordJudgedMinute(kNow / 60, &error)) << error;
  JobRecordSet records;
  records.writer_pid = getpid();
  records.jobs["a"] = Ended(20, std::nullopt, SIGKILL);
  records.jobs["b"] = Started(21, JobRunState::kRunning);
  WriteFileBytes(JobRecordsPath(support_), FormatJobRecords(records), 0600);
  EXPECT_EQ(Capture(JobsCommand(), [&] { return RunJobs(options, context_); }),
            0);
  EXPECT_EQ(out_.substr(0, out_.find('\n')),
            "times in this tool's zone: TZ=\"UTC\" (the helper's environment "
            "cannot be read)");
  options.json = true;
  EXPECT_EQ(Capture(JobsCommand(), [&] { return RunJobs(options, context_); }),
            0);
  nlohmann::json document = nlohmann::json::parse(out_);
  EXPECT_EQ(document["state"], "ok");
  EXPECT_EQ(document["error"], nullptr);
  EXPECT_EQ(document["zone"]["source"], "tool");
  EXPECT_EQ(document["helper_pid"], getpid());
  ASSERT_EQ(document["jobs"].size(), 2u);
  // This minute was judged: "b" is next due at the one after it.
  EXPECT_EQ(document["jobs"][0]["key"], "b");
  EXPECT_EQ(document["jobs"][0]["next"], "2026-12-17T08:01:00+00:00");
  EXPECT_EQ(document["jobs"][0]["running"], true);
  EXPECT_EQ(document["jobs"][0]["last_pid"], 21);
  EXPECT_EQ(document["jobs"][1]["last_signal"], "SIGKILL");

  // Another writer than the lock's holder: its starts are unknown.
  records.writer_pid = getpid() + 1;
  WriteFileBytes(JobRecordsPath(support_), FormatJobRecords(records), 0600);
  EXPECT_EQ(Capture(JobsCommand(), [&] { return RunJobs(options, context_); }),
            0);
  document = nlohmann::json::parse(out_);
  EXPECT_EQ(document["jobs"][0]["running"], false);
  EXPECT_EQ(document["jobs"][0]["last_result"], "unknown");

  // A schedule that does not read: the results on record all the same,
  // the file's failure said first, and status 2.
  records.writer_pid = getpid();
  WriteFileBytes(JobRecordsPath(support_), FormatJobRecords(records), 0600);
  WriteFileBytes(support_ + "/schedule.plist", "<plist><dict>", 0600);
  EXPECT_EQ(Capture(JobsCommand(), [&] { return RunJobs(options, context_); }),
            2);
  EXPECT_NE(err_.find("schedule.plist is not a property list"),
            std::string::npos)
      << err_;
  document = nlohmann::json::parse(out_);
  EXPECT_EQ(document["state"], "unreadable");
  EXPECT_NE(document["error"].get<std::string>().find("not a property list"),
            std::string::npos);
  ASSERT_EQ(document["jobs"].size(), 2u);
  EXPECT_EQ(document["jobs"][0]["key"], "a");
  EXPECT_EQ(document["jobs"][0]["last_signal"], "SIGKILL");
  EXPECT_EQ(document["jobs"][0]["next"], nullptr);
  EXPECT_EQ(document["jobs"][1]["running"], true);
  options.json = false;
  EXPECT_EQ(Capture(JobsCommand(), [&] { return RunJobs(options, context_); }),
            2);
  EXPECT_NE(out_.find("-     -     2026-12-17 07:00 +0000  signal SIGKILL  "
                      "\"a\"\n"),
            std::string::npos)
      << out_;
  options.json = true;

  // A damaged state file is said, and every job reads as never started.
  WriteFileBytes(support_ + "/schedule.plist",
                 ScheduleXml("<key>Jobs</key><dict>" + Job("a", "0 9 * * *") +
                             Job("b", "* * * * *") + "</dict>"));
  WriteFileBytes(JobRecordsPath(support_), "damaged", 0600);
  EXPECT_EQ(Capture(JobsCommand(), [&] { return RunJobs(options, context_); }),
            0);
  EXPECT_NE(err_.find("warning: cannot use"), std::string::npos) << err_;
  document = nlohmann::json::parse(out_);
  EXPECT_EQ(document["jobs"][1]["last_result"], "never");

  // No schedule file: nothing is scheduled.
  ASSERT_EQ(unlink((support_ + "/schedule.plist").c_str()), 0);
  EXPECT_EQ(Capture(JobsCommand(), [&] { return RunJobs(options, context_); }),
            0);
  document = nlohmann::json::parse(out_);
  EXPECT_EQ(document["state"], "missing");
  EXPECT_EQ(document["jobs"], nlohmann::json::array());
  options.json = false;
  EXPECT_EQ(Capture(JobsCommand(), [&] { return RunJobs(options, context_); }),
            0);
  EXPECT_NE(out_.find("\nno schedule file: nothing is scheduled\n"),
            std::string::npos)
      << out_;
}

// The helper runs under another zone than this tool: `jobs` and `next KEY`
// give its minutes, in its zone, and say so. 08:00 UTC is 21:00 in
// Auckland (+1300 in December): a job at 09:00 there is 12 hours off, not
// one.
TEST_F(JobsCommandTest, TimesAreInTheRunningHelpersZone) {
  WriteFileBytes(
      support_ + "/schedule.plist",
      ScheduleXml("<key>Jobs</key><dict>" + Job("nine", "0 9 * * *") +
                  Job("sunday", "0 9 * * 0") + "</dict>"));
  InstanceLock lock(InstanceLockPath(support_));
  ASSERT_TRUE(lock.TryAcquire(nullptr).value());
  const long pid = getpid();
  AddFakeProcess(dir_, pid, dir_.At("ScheduleHelper"),
                 std::string("TZ=Pacific/Auckland\0LC_TIME=C.UTF-8\0", 36));
  JobsOptions options;
  EXPECT_EQ(Capture(JobsCommand(), [&] { return RunJobs(options, context_); }),
            0)
      << err_;
  EXPECT_EQ(out_.substr(0, out_.find('\n')),
            "times in the helper's zone: TZ=\"Pacific/Auckland\", week from "
            "\"C.UTF-8\" (pid " +
                std::to_string(pid) + ")");
  EXPECT_NE(out_.find("\n2026-12-18 09:00 +1300  12h "), std::string::npos)
      << out_;
  EXPECT_NE(out_.find("\n2026-12-20 09:00 +1300  2 days 12h "),
            std::string::npos)
      << out_;
  options.json = true;
  EXPECT_EQ(Capture(JobsCommand(), [&] { return RunJobs(options, context_); }),
            0);
  const nlohmann::json document = nlohmann::json::parse(out_);
  EXPECT_EQ(document["zone"]["source"], "helper");
  EXPECT_EQ(document["zone"]["tz"], "Pacific/Auckland");
  EXPECT_EQ(document["zone"]["locale"], "C.UTF-8");
  EXPECT_EQ(document["helper_pid"], pid);
  EXPECT_EQ(document["jobs"][0]["next"], "2026-12-18T09:00:00+13:00");

  NextOptions next;
  next.count = 1;
  next.spec_words = {"nine"};
  EXPECT_EQ(Capture(NextCommand(), [&] { return RunNext(next, context_); }), 0);
  EXPECT_EQ(out_,
            "job \"nine\": \"0 9 * * *\" (times in the helper's zone: "
            "TZ=\"Pacific/Auckland\", week from \"C.UTF-8\" (pid " +
                std::to_string(pid) +
                "))\n"
                "2026-12-18 09:00 +1300  Fri, in 12h\n");
  // A time, not a key, stays in this tool's zone; and the zone is put back.
  next.spec_words = {"0 9 * * *"};
  EXPECT_EQ(Capture(NextCommand(), [&] { return RunNext(next, context_); }), 0);
  EXPECT_EQ(out_, "2026-12-17 09:00 +0000  Thu, in 1h\n");
}

TEST_F(JobsCommandTest, NextTakesAKeyOfTheHelpersSchedule) {
  WriteFileBytes(
      support_ + "/schedule.plist",
      ScheduleXml("<key>Jobs</key><dict>" + Job("nightly", "30 2 * * *") +
                  Job("30 2 * * *", "0 5 * * *") + "</dict>"));
  const struct {
    const char* operand;
    const char* first_line;
  } cases[] = {
      {"nightly", "job \"nightly\": \"30 2 * * *\" (times in"},
      {"30 2 * * *", "job \"30 2 * * *\": \"0 5 * * *\" (times in"},
      {"15 3 * * *", "2026-12-18 03:15 +0000  Fri, in 19h 15min"},
  };
  for (const auto& c : cases) {
    NextOptions options;
    options.count = 1;
    options.spec_words = {c.operand};
    EXPECT_EQ(
        Capture(NextCommand(), [&] { return RunNext(options, context_); }), 0)
        << c.operand << ": " << err_;
    // A key wins.
    EXPECT_EQ(out_.substr(0, std::string_view(c.first_line).size()),
              c.first_line)
        << out_;
  }
  NextOptions options;
  options.count = 1;
  options.spec_words = {"nightly"};
  EXPECT_EQ(Capture(NextCommand(), [&] { return RunNext(options, context_); }),
            0);
  EXPECT_EQ(out_,
            "job \"nightly\": \"30 2 * * *\" (times in this tool's zone: "
            "TZ=\"UTC\" (no helper runs))\n"
            "2026-12-18 02:30 +0000  Fri, in 18h 30min\n");

  // A word that is neither a key nor a time is said, with the keys it may
  // have meant.
  const struct {
    const char* word;
    const char* error;
  } wrong[] = {
      {"nightley",
       "\"nightley\" is neither a job of the helper's schedule "
       "nor a time (five fields); did you mean \"nightly\"?"},
      {"@daily",
       "\"@daily\" is neither a job of the helper's schedule nor "
       "a time (five fields);"},
  };
  for (const auto& c : wrong) {
    options.spec_words = {c.word};
    EXPECT_EQ(
        Capture(NextCommand(), [&] { return RunNext(options, context_); }), 2)
        << c.word;
    EXPECT_EQ(out_, "");
    EXPECT_NE(err_.find(c.error), std::string::npos) << err_;
  }
}

}  // namespace
}  // namespace sh::inspect
