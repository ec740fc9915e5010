#include "inspect.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "schedule/schedule_file.h"
#include "schedule/snapshot.h"
#include "schedule/time_spec.h"

namespace sh::inspect {
namespace {

namespace fs = std::filesystem;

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
    std::string pattern = (fs::temp_directory_path() / "inspect.XXXXXX");
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& relative, const std::string& contents,
                    mode_t mode = 0600) const {
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string path_;
};

PosixEnv::Options OptionsWith(int first_weekday,
                              const std::string& bundle = "/nonexistent") {
  PosixEnv::Options options;
  options.first_weekday = first_weekday;
  options.bundle_path = bundle;
  return options;
}

LocalMinute Minute(int y, int mo, int d, int h, int mi) {
  return {y, mo, d, h, mi};
}

std::vector<std::string> Formatted(const std::vector<LocalTime>& times) {
  std::vector<std::string> out;
  for (const LocalTime& t : times) out.push_back(FormatLocalTime(t));
  return out;
}

// The reference: every real minute judged in turn, from local times read
// once per minute.
std::vector<LocalTime> LocalTimes(Env* env, int64_t start, int64_t minutes) {
  std::vector<LocalTime> times;
  for (int64_t k = 0; k < minutes; ++k) {
    times.push_back(env->ToLocalTime((start + k * 60) * 1000000));
  }
  return times;
}
std::vector<LocalTime> PlainWalk(const std::vector<LocalTime>& times,
                                 std::string_view spec, int first_weekday) {
  std::vector<LocalTime> found;
  for (const LocalTime& local : times) {
    if (IsJobDue(spec, SnapshotFromLocalTime(local, first_weekday))) {
      found.push_back(local);
    }
  }
  return found;
}

TEST(ParseLocalMinuteTest, AcceptsOnlyTheExactShapeAndRealDates) {
  EXPECT_EQ(ParseLocalMinute("2026-12-16 10:30"), Minute(2026, 12, 16, 10, 30));
  EXPECT_EQ(ParseLocalMinute("2028-02-29 23:59"), Minute(2028, 2, 29, 23, 59));
  for (const char* bad :
       {"2026-02-29 10:00", "2026-13-01 10:00", "2026-12-16 24:00",
        "2026-12-16 10:60", "2026-12-16 9:30", "2026-12-16T10:30",
        "2026-12-16 10:30:00", " 2026-12-16 10:30", "", "2026-12-16",
        "2026-00-10 10:00", "+026-12-16 10:30"}) {
    EXPECT_EQ(ParseLocalMinute(bad), std::nullopt) << bad;
  }
}

TEST(FormatLocalTimeTest, WritesTheOffsetAsSignedHoursAndMinutes) {
  const struct {
    long offset;
    const char* text;
  } cases[] = {{0, "2026-03-08 02:05 +0000"},
               {3600, "2026-03-08 02:05 +0100"},
               {-4 * 3600, "2026-03-08 02:05 -0400"},
               {5 * 3600 + 45 * 60, "2026-03-08 02:05 +0545"},
               {-(3 * 3600 + 30 * 60), "2026-03-08 02:05 -0330"}};
  for (const auto& c : cases) {
    LocalTime t = LocalTimeOf(Minute(2026, 3, 8, 2, 5));
    t.utc_offset_seconds = c.offset;
    EXPECT_EQ(FormatLocalTime(t), c.text);
  }
}

TEST(IsDueAtTest, WeekdayFollowsTheLocaleWeek) {
  // 2026-12-14 is a Monday, 2026-12-19 a Saturday.
  const struct {
    const char* spec;
    LocalMinute at;
    int first_weekday;
    bool due;
  } cases[] = {
      {"0 9 * * 1-5", Minute(2026, 12, 14, 9, 0), 0, true},   // Mon-Fri
      {"0 9 * * 1-5", Minute(2026, 12, 14, 9, 0), 1, false},  // Tue-Sat
      {"0 9 * * 1-5", Minute(2026, 12, 19, 9, 0), 1, true},
      {"0 9 * * 1-5", Minute(2026, 12, 19, 9, 0), 0, false},
      {"0 9 * * mon", Minute(2026, 12, 14, 9, 0), 1, true},  // mon reads 0
      {"0 9 * * mon", Minute(2026, 12, 13, 9, 0), 0, true},  // Sunday
      {"0 9 * * 7", Minute(2026, 12, 13, 9, 0), 0, false},
      {"0 12 13 * 5", Minute(2026, 11, 13, 12, 0), 0, true},  // Fri 13th
      {"0 12 13 * 5", Minute(2026, 12, 13, 12, 0), 0, false},
      {"*,5 * * * *", Minute(2026, 12, 13, 12, 1), 0, false},
      {"0  9 * * *", Minute(2026, 12, 9, 0, 0), 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDueAt(c.spec, c.at, c.first_weekday), c.due)
        << c.spec << " first weekday " << c.first_weekday;
  }
}

TEST(FirstInstantAtOrAfterTest, TakesTheFirstOfTwoAndSkipsTheGap) {
  ScopedTimeZone zone("America/New_York");
  PosixEnv env(OptionsWith(0));
  auto at = [&](LocalMinute m) {
    return FormatLocalTime(
        env.ToLocalTime(FirstInstantAtOrAfter(&env, m) * 1000000));
  };
  EXPECT_EQ(at(Minute(2026, 11, 1, 1, 30)), "2026-11-01 01:30 -0400");
  EXPECT_EQ(at(Minute(2026, 11, 1, 2, 0)), "2026-11-01 02:00 -0500");
  EXPECT_EQ(at(Minute(2026, 3, 8, 2, 30)), "2026-03-08 03:00 -0400");
  EXPECT_EQ(at(Minute(2026, 7, 1, 0, 0)), "2026-07-01 00:00 -0400");
}

TEST(NextDueTest, ListsRepeatedMinutesTwiceAndSkippedOnesNever) {
  const struct {
    const char* zone;
    const char* spec;
    LocalMinute from;
    std::vector<std::string> expected;
  } cases[] = {
      {"America/New_York",
       "30 1 * * *",
       Minute(2026, 10, 31, 12, 0),
       {"2026-11-01 01:30 -0400", "2026-11-01 01:30 -0500",
        "2026-11-02 01:30 -0500"}},
      {"America/New_York",
       "30 2 * * *",
       Minute(2026, 3, 7, 12, 0),
       {"2026-03-09 02:30 -0400", "2026-03-10 02:30 -0400",
        "2026-03-11 02:30 -0400"}},
      {"Europe/Berlin",
       "30 2 * * *",
       Minute(2026, 10, 24, 12, 0),
       {"2026-10-25 02:30 +0200", "2026-10-25 02:30 +0100",
        "2026-10-26 02:30 +0100"}},
      {"Europe/Berlin",
       "30 2 * * *",
       Minute(2026, 3, 28, 12, 0),
       {"2026-03-30 02:30 +0200", "2026-03-31 02:30 +0200",
        "2026-04-01 02:30 +0200"}},
      {"Europe/Berlin",
       "59 1,3 29 3 *",
       Minute(2026, 3, 29, 0, 0),
       {"2026-03-29 01:59 +0100", "2026-03-29 03:59 +0200",
        "2027-03-29 01:59 +0200"}},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    PosixEnv env(OptionsWith(0));
    EXPECT_EQ(
        Formatted(NextDue(&env, c.spec, FirstInstantAtOrAfter(&env, c.from),
                          c.expected.size())),
        c.expected)
        << c.zone << " " << c.spec;
  }
}

TEST(NextDueTest, MatchesAPlainWalkOverEveryMinute) {
  const char* specs[] = {"* * * * *",         "30 2 * * *",
                         "*/20 1-3 * * *",    "0 0 * * 0",
                         "59 23 31 * *",      "0 12 13 * 5",
                         "15 2 * 3,4,10 0",   "0,30 * 1,25-31 3,10,11 *",
                         "5 */2 * * 1-5",     "0 0 29 2 *",
                         "* 2 * * *",         "0 9 * * mon",
                         "*/7 0,1,2,3 * * *", " 30 2 * * *"};
  // Eight days, from 00:00 UTC, around each clock change of 2026 in zones
  // with hour and half-hour changes, and over a month's end in a zone with
  // a 5:45 offset.
  const struct {
    const char* zone;
    LocalMinute from;
  } walks[] = {
      {"America/New_York", Minute(2026, 3, 5, 0, 0)},
      {"America/New_York", Minute(2026, 10, 29, 0, 0)},
      {"Europe/Berlin", Minute(2026, 3, 26, 0, 0)},
      {"Europe/Berlin", Minute(2026, 10, 22, 0, 0)},
      {"Australia/Lord_Howe", Minute(2026, 4, 2, 0, 0)},
      {"Australia/Lord_Howe", Minute(2026, 10, 1, 0, 0)},
      {"Asia/Kathmandu", Minute(2026, 12, 28, 0, 0)},
  };
  constexpr int64_t kEightDays = 8 * 24 * 60;
  for (const auto& walk : walks) {
    ScopedTimeZone zone(walk.zone);
    PosixEnv utc_env(OptionsWith(0));
    const int64_t start = FirstInstantAtOrAfter(&utc_env, walk.from);
    const std::vector<LocalTime> times =
        LocalTimes(&utc_env, start, kEightDays);
    for (int first_weekday : {0, 1}) {
      PosixEnv env(OptionsWith(first_weekday));
      for (const char* spec : specs) {
        EXPECT_EQ(Formatted(NextDue(&env, spec, start, 100000, kEightDays)),
                  Formatted(PlainWalk(times, spec, first_weekday)))
            << walk.zone << " " << spec << " from " << walk.from.month << "-"
            << walk.from.day << " first weekday " << first_weekday;
      }
    }
  }
}

TEST(NextDueTest, StopsAtCountAndAtTheHorizon) {
  ScopedTimeZone zone("UTC");
  PosixEnv env(OptionsWith(0));
  const int64_t start =
      FirstInstantAtOrAfter(&env, Minute(2026, 12, 16, 10, 30));
  EXPECT_EQ(Formatted(NextDue(&env, "* * * * *", start, 2)),
            (std::vector<std::string>{"2026-12-16 10:30 +0000",
                                      "2026-12-16 10:31 +0000"}));
  EXPECT_EQ(NextDue(&env, "* * * * *", start, 1000, 90).size(), 90u);
  // Due only in leap years: 2028 is within eight years, the next day 30 of
  // February never.
  EXPECT_EQ(Formatted(NextDue(&env, "0 0 29 2 *", start, 3)),
            (std::vector<std::string>{"2028-02-29 00:00 +0000",
                                      "2032-02-29 00:00 +0000"}));
  EXPECT_TRUE(NextDue(&env, "0 0 30 2 *", start, 1).empty());
  EXPECT_TRUE(NextDue(&env, "0 9 * *", start, 1).empty());
  EXPECT_TRUE(NextDue(&env, std::nullopt, start, 1).empty());
}

bool HasWarning(const SpecReport& report, const std::string& part) {
  for (const std::string& w : report.warnings) {
    if (w.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(ExplainSpecTest, EverySurpriseGivesAWarning) {
  const struct {
    const char* spec;
    int first_weekday;
    const char* warning;
  } cases[] = {
      {"0 9 * * mon", 0, "\"mon\" is not a plain number and reads as 0"},
      {"0 9 1 jan *", 0, "\"jan\" is not a plain number and reads as 0"},
      {"*,5 * * * *", 0, "'*' means every value only when it is the whole"},
      {"0 12 13 * 5", 0, "a day must match both"},
      {"0 9 * * 1-5", 1, "\"1-5\" means Tue-Sat, not Mon-Fri"},
      {"0 9 * * 1-5", 6, "\"1-5\" means Sun-Thu, not Mon-Fri"},
      {"0  9 * * *", 0, "stray space"},
      {" 30 2 * * *", 0, "stray space"},
      {"0 9 * * * ", 0, "stray space"},
      {"0 9 * * 7", 0, "7 lies outside 0-6 and never matches"},
      {"0 24 * * *", 0, "hour: 24 lies outside 0-23"},
      {"0 9 0 * *", 0, "day of month: 0 lies outside 1-31"},
      {"0 9 * 0 *", 0, "month: 0 lies outside 1-12"},
      {"60 9 * * *", 0, "minute: 60 lies outside 0-59"},
      {"*/0 9 * * *", 0, "the step reads as 0"},
      {"1-5/0 9 * * *", 0, "the step reads as 0"},
      {"1-5/-2 9 * * *", 0, "the step reads as 0"},
      {"0 9 * *", 0, "only 4 fields"},
      {"", 0, "only 1 field"},
      {"0 9 * * * x", 0, "everything after the fifth (\"x\") is ignored"},
      {"0 9\t* * *", 0, "hour: the field holds a tab"},
      {"0 9 * * *\n", 0, "day of week: the field holds a line end"},
      {"0 9 * * *\n", 0, "in \"*\\n\" it reads as 0"},
      {"5-1 9 * * *", 0, "runs backwards"},
      {"-5 9 * * *", 0, "'-' is never a minus sign"},
      {"5/2 9 * * *", 0, "\"5/2\" is no step"},
      {"x*/10 9 * * *", 0, "the text before '*/' is ignored"},
  };
  for (const auto& c : cases) {
    SpecReport report = ExplainSpec(c.spec, c.first_weekday);
    EXPECT_TRUE(HasWarning(report, c.warning))
        << Quoted(c.spec) << " lacks: " << c.warning << "\n"
        << ::testing::PrintToString(report.warnings);
  }
}

TEST(ExplainSpecTest, PlainSpecsGiveNoWarnings) {
  for (const char* spec : {"30 2 * * 1-5", "* * * * *", "*/15 9-17 * * *",
                           "0 0 1 */3 *", "05 00 1,15 * *", "0 9 * * 0"}) {
    EXPECT_EQ(ExplainSpec(spec, 0).warnings, std::vector<std::string>())
        << spec;
  }
  // With a Sunday-first week a weekday list means what cron means; with a
  // Monday-first week it does not.
  EXPECT_FALSE(ExplainSpec("0 9 * * 1-5", 0).warnings.size());
  EXPECT_TRUE(ExplainSpec("0 9 * * 1-5", 1).warnings.size());
}

TEST(ExplainSpecTest, SaysWhenItIsDueOrWhyNever) {
  const struct {
    const char* spec;
    int first_weekday;
    bool never;
    const char* when;
  } cases[] = {
      {"30 2 * * 1-5", 0, false, "due at minute 30 of hour 2, on Mon-Fri"},
      {"30 2 * * 1-5", 1, false, "due at minute 30 of hour 2, on Tue-Sat"},
      {"* * * * *", 0, false, "due every minute of every hour, every day"},
      {"*/15 9-17 * * *", 0, false,
       "due at minutes 0, 15, 30, 45 of hours 9-17, every day"},
      {"0 12 13 * 5", 0, false,
       "due at minute 0 of hour 12, on day 13 of the month, and only when "
       "that day is a Fri"},
      {"0 0 1 */5 *", 0, false,
       "due at minute 0 of hour 0, on day 1 of the month, in Jan, Jun, Nov"},
      {"0 24 * * *", 0, true,
       "never due: the hour field allows no value a clock can show"},
      {"0 0 30 2 *", 0, true, "never due: none of its months has such a day"},
      {"0 9 * *", 0, true, "never due: it has fewer than five fields"},
      {"0 9 * * 7", 0, true,
       "never due: the day of week field allows no value a clock can show"},
  };
  for (const auto& c : cases) {
    SpecReport report = ExplainSpec(c.spec, c.first_weekday);
    EXPECT_EQ(report.never_due, c.never) << c.spec;
    EXPECT_EQ(report.when, c.when) << c.spec;
  }
}

TEST(ExplainLinesTest, ShowsTheFieldsAfterSplitting) {
  std::vector<std::string> lines = ExplainLines("0  9 * * *", 0);
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0],
            "spec \"0  9 * * *\": 6 fields after cutting at every space");
  EXPECT_EQ(lines[1], "  minute        \"0\"        allows 0");
  EXPECT_EQ(lines[2], "  hour          \"\"         allows 0");
  EXPECT_EQ(lines[3], "  day of month  \"9\"        allows 9");
  EXPECT_EQ(lines[6], "due at minute 0 of hour 0, on day 9 of the month");
}

// A schedule as XML text, for the check tests.
std::string Schedule(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict>" +
         body + "</dict></plist>\n";
}

class CheckScheduleTest : public ::testing::Test {
 protected:
  CheckScheduleTest() : zone_("UTC") {
    helper_bundle_ = folder_.path() +
                     "/Host.app/Contents/Library/LoginItems/"
                     "ScheduleHelper.app";
    host_ =
        folder_.path() + "/Host.app/Contents/MacOS/Corvada Fundix for MySQL";
  }
  CheckReport Check(const std::string& file, int first_weekday = 0,
                    bool check_host = true) {
    PosixEnv env(OptionsWith(first_weekday, helper_bundle_));
    return CheckSchedule(
        &env, file, 1,
        FirstInstantAtOrAfter(&env, Minute(2026, 12, 16, 10, 30)), check_host);
  }
  void StageHost() {
    folder_.Write("Host.app/Contents/MacOS/Corvada Fundix for MySQL",
                  "#!/bin/sh\n", 0755);
  }

  ScopedTimeZone zone_;
  TempFolder folder_;
  std::string helper_bundle_;
  std::string host_;
};

TEST_F(CheckScheduleTest, AGoodScheduleHasNoProblems) {
  StageHost();
  std::string file = folder_.Write(
      "schedule.plist",
      Schedule("<key>Jobs</key><dict>"
               "<key>backup</key><dict><key>time</key><string>30 2 * * 1-5"
               "</string><key>command</key><array><string>--backup</string>"
               "<string>main db</string></array></dict>"
               "</dict><key>oci</key><dict><key>LANG</key><string>C.UTF-8"
               "</string></dict>"));
  CheckReport report = Check(file);
  ASSERT_TRUE(report.readable) << report.error;
  EXPECT_EQ(report.ProblemCount(), 0u) << CheckText(report);
  EXPECT_EQ(report.host.path, host_);
  EXPECT_TRUE(report.host.checked);
  EXPECT_TRUE(report.host.usable);
  EXPECT_EQ(report.environment_source, "oci");
  EXPECT_EQ(report.environment_variables, 1u);
  ASSERT_EQ(report.jobs.size(), 1u);
  EXPECT_EQ(report.jobs[0].key, "backup");
  EXPECT_EQ(report.jobs[0].time, "30 2 * * 1-5");
  EXPECT_EQ(report.jobs[0].command,
            (std::vector<std::string>{"--backup", "main db"}));
  ASSERT_TRUE(report.jobs[0].next_due);
  EXPECT_EQ(FormatLocalTime(*report.jobs[0].next_due),
            "2026-12-17 02:30 +0000");
}

TEST_F(CheckScheduleTest, ReportsEveryKindOfProblem) {
  std::string file = folder_.Write(
      "schedule.plist",
      Schedule("<key>Jobs</key><dict>"
               "<key>names</key><dict><key>time</key><string>0 9 * * mon"
               "</string><key>command</key><array/></dict>"
               "<key>no-command</key><dict><key>time</key><string>0 9 * * *"
               "</string></dict>"
               "<key>bad-command</key><dict><key>time</key><string>0 9 * * *"
               "</string><key>command</key><array><integer>1</integer>"
               "</array></dict>"
               "<key>no-time</key><dict><key>command</key><array/></dict>"
               "<key>number-time</key><dict><key>time</key><integer>5"
               "</integer><key>command</key><array/></dict>"
               "<key>not-a-dict</key><string>x</string>"
               "<key>never</key><dict><key>time</key><string>0 0 30 2 *"
               "</string><key>command</key><array/></dict>"
               "</dict><key>oci</key><array/>"));
  CheckReport report = Check(file);
  ASSERT_TRUE(report.readable) << report.error;
  auto job = [&](const std::string& key) -> const JobReport& {
    for (const JobReport& j : report.jobs) {
      if (j.key == key) return j;
    }
    ADD_FAILURE() << "no job " << key;
    static JobReport none;
    return none;
  };
  // Whether a finding of that severity has `part` in its message.
  auto has = [](const std::vector<Finding>& findings, const std::string& part,
                Severity severity = Severity::kError) {
    for (const Finding& f : findings) {
      if (f.message.find(part) != std::string::npos) {
        return f.severity == severity;
      }
    }
    return false;
  };
  EXPECT_EQ(report.jobs.size(), 7u);
  EXPECT_TRUE(has(report.findings, "does not exist")) << CheckText(report);
  EXPECT_TRUE(has(report.findings, "oci is not a dictionary of strings"));
  EXPECT_TRUE(has(job("names").findings, "\"mon\" is not a plain number",
                  Severity::kWarning));
  EXPECT_EQ(FormatLocalTime(*job("names").next_due),
            "2026-12-20 09:00 +0000");  // a Sunday
  EXPECT_TRUE(has(job("no-command").findings, "no command"));
  EXPECT_TRUE(has(job("bad-command").findings, "not a string"));
  EXPECT_TRUE(has(job("no-time").findings, "no time: never due"));
  EXPECT_TRUE(has(job("number-time").findings, "time is not a string"));
  EXPECT_TRUE(has(job("not-a-dict").findings, "not a dictionary"));
  EXPECT_TRUE(has(job("never").findings, "never due"));
  EXPECT_EQ(job("never").next_due, std::nullopt);
  EXPECT_GE(report.ProblemCount(), 9u);
}

TEST_F(CheckScheduleTest, OciProblemsAndAnEmptyOci) {
  StageHost();
  const struct {
    const char* oci;
    const char* warning;
  } cases[] = {
      {"<key>oci</key><dict><key>A</key><integer>1</integer></dict>",
       "oci value of A is not a string"},
      {"<key>oci</key><dict><key>A=B</key><string>x</string></dict>",
       "holds '='"},
      {"<key>oci</key><dict/>", "oci is empty"},
  };
  for (const auto& c : cases) {
    std::string file =
        folder_.Write("schedule.plist",
                      Schedule(std::string("<key>Jobs</key><dict/>") + c.oci));
    CheckReport report = Check(file);
    ASSERT_EQ(report.findings.size(), 1u) << CheckText(report);
    EXPECT_NE(report.findings[0].message.find(c.warning), std::string::npos)
        << report.findings[0].message;
  }
}

TEST_F(CheckScheduleTest, AgreesWithTheHelperOnWhichFilesItReads) {
  StageHost();
  const std::string good = Schedule(
      "<key>Jobs</key><dict><key>a</key><dict><key>time</key>"
      "<string>* * * * *</string><key>command</key><array/></dict>"
      "</dict>");
  const struct {
    std::string contents;
    mode_t mode;
    uid_t owner;
  } cases[] = {
      {good, 0600, getuid()},
      {good, 0620, getuid()},  // group may write: accepted
      {good, 0602, getuid()},  // others may write: refused
      {good, 0600, getuid() + 4242},
      {"not a property list", 0600, getuid()},
      {"<?xml version=\"1.0\"?><plist><array/></plist>", 0600, getuid()},
      {"", 0600, getuid()},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    std::string file = dir.Write("schedule.plist", c.contents, c.mode);
    if (c.owner != getuid() && chown(file.c_str(), c.owner, -1) != 0) {
      continue;  // not root: this case cannot be set up
    }
    InspectEnv env(OptionsWith(0, helper_bundle_));  // keeps log lines
    const bool helper_reads = LoadScheduleFile(&env, dir.path()).has_value();
    CheckReport report = Check(file);
    bool refused = false;
    for (const Finding& f : report.findings) {
      refused |= f.code == "refused-file" && f.severity == Severity::kError;
    }
    EXPECT_EQ(report.readable && !refused, helper_reads)
        << c.contents << " mode " << std::oct << c.mode;
  }
}

TEST_F(CheckScheduleTest, JsonReportParsesBack) {
  std::string file = folder_.Write(
      "schedule.plist",
      Schedule("<key>Jobs</key><dict><key>tab\tkey \"q\"</key><dict>"
               "<key>time</key><string>0 9 * * *\n</string>"
               "<key>command</key><array><string>a b</string></array>"
               "</dict></dict>"));
  nlohmann::json parsed = nlohmann::json::parse(CheckJson(Check(file)).dump());
  EXPECT_EQ(parsed["schema_version"], kCheckSchemaVersion);
  EXPECT_EQ(parsed["file"], file);
  EXPECT_EQ(parsed["state"], "problems");
  EXPECT_EQ(parsed["checked_from"], "2026-12-16T10:30:00+00:00");
  ASSERT_EQ(parsed["jobs"].size(), 1u);
  EXPECT_EQ(parsed["jobs"][0]["key"], "tab\tkey \"q\"");
  EXPECT_EQ(parsed["jobs"][0]["time"], "0 9 * * *\n");
  EXPECT_EQ(parsed["jobs"][0]["command"], nlohmann::json::array({"a b"}));
  EXPECT_EQ(parsed["jobs"][0]["next_due"], "2026-12-20T09:00:00+00:00")
      << parsed.dump();
  const nlohmann::json& findings = parsed["jobs"][0]["findings"];
  ASSERT_GE(findings.size(), 1u);
  for (const auto& f : findings) {
    for (const char* member : {"code", "severity", "field", "message", "fix"}) {
      EXPECT_TRUE(f.contains(member)) << f.dump();
    }
  }
  EXPECT_EQ(parsed["errors"].get<size_t>() + parsed["warnings"].get<size_t>(),
            parsed["findings"].size() + findings.size());

  nlohmann::json missing = nlohmann::json::parse(
      CheckJson(Check(folder_.path() + "/missing.plist")).dump());
  EXPECT_EQ(missing["state"], "missing");
  folder_.Write("folder/x", "");
  nlohmann::json unreadable = nlohmann::json::parse(
      CheckJson(Check(folder_.path() + "/folder")).dump());
  EXPECT_EQ(unreadable["state"], "unreadable");
  EXPECT_NE(unreadable["error"].get<std::string>().find("cannot read"),
            std::string::npos);
}

TEST_F(CheckScheduleTest, FindingsSaySeverityAndFix) {
  std::string file =
      folder_.Write("schedule.plist", Schedule("<key>jobs</key><dict/>"), 0602);
  CheckReport report = Check(file, 0, /*check_host=*/false);
  EXPECT_FALSE(report.host.checked);
  auto find = [&](const std::string& code) -> Finding {
    for (const Finding& f : report.findings) {
      if (f.code == code) return f;
    }
    ADD_FAILURE() << "no " << code << " in " << CheckText(report);
    return {};
  };
  EXPECT_EQ(find("refused-file").severity, Severity::kError);
  EXPECT_EQ(find("refused-file").fix, "chmod o-w " + Quoted(file));
  EXPECT_EQ(find("key-case").message,
            "\"jobs\" is not \"Jobs\" (keys are case-sensitive)");

  const struct {
    const char* spec;
    int first_weekday;
    const char* code;
    const char* fix;
  } specs[] = {
      {"0 9 * * mon", 0, "not-a-number",
       "write 1 for Monday (this locale's week starts on Sunday)"},
      {"0 9 * * mon", 1, "not-a-number",
       "write 0 for Monday (this locale's week starts on Monday)"},
      {"@daily", 0, "too-few-fields", "write 0 0 * * *"},
      {"0 9 * * 7", 0, "out-of-range", "Sunday is 0 here: write 0"},
      {"0 9 * * 7", 1, "out-of-range", "Sunday is 6 here: write 6"},
      {" 0 9 * * *", 0, "stray-space", "write \"0 9 * * *\""},
  };
  for (const auto& c : specs) {
    bool found = false;
    for (const Finding& f : ExplainSpec(c.spec, c.first_weekday).findings) {
      if (f.code != c.code) continue;
      found = true;
      EXPECT_EQ(f.fix, c.fix) << c.spec;
      EXPECT_EQ(f.severity, Severity::kWarning);
    }
    EXPECT_TRUE(found) << c.spec << " gives no " << c.code;
  }
}

TEST(WeekTest, CountsJobsPerLocalHourThroughClockChanges) {
  ScopedTimeZone zone("Europe/Berlin");
  TempFolder folder;
  std::string file = folder.Write(
      "schedule.plist",
      Schedule("<key>Jobs</key><dict>"
               "<key>a</key><dict><key>time</key><string>30 2 * * *</string>"
               "<key>command</key><array/></dict>"
               "<key>b</key><dict><key>time</key><string>*/30 2 * * *"
               "</string><key>command</key><array/></dict>"
               "</dict>"));
  PosixEnv env(OptionsWith(0));
  std::string error;
  // 2026-10-25 repeats 02:00-02:59; 2026-03-29 skips it.
  for (const auto& [first, change_day, occurs, a_starts] :
       {std::tuple{Minute(2026, 10, 22, 0, 0), 3, true, 8},
        std::tuple{Minute(2026, 3, 26, 0, 0), 3, false, 6}}) {
    std::optional<Week> week = BuildWeek(&env, file, 1, first, false, &error);
    ASSERT_TRUE(week) << error;
    ASSERT_EQ(week->days.size(), 7u);
    EXPECT_EQ(week->days[0].weekday, 4);  // Thursday
    EXPECT_EQ(week->days[change_day].hour_occurs[2], occurs);
    EXPECT_EQ(week->days[change_day].jobs[2], occurs ? 2 : 0);
    EXPECT_EQ(week->days[change_day + 1].jobs[2], 2);
    EXPECT_EQ(week->days[change_day].jobs[3], 0);
    EXPECT_EQ(week->jobs[0].key, "a");
    EXPECT_EQ(week->jobs[0].starts, a_starts);
    std::string plain = RenderWeek(*week, false);
    EXPECT_EQ(plain.find('\033'), std::string::npos);
    EXPECT_NE(RenderWeek(*week, true).find("\033["), std::string::npos);
  }
  EXPECT_FALSE(BuildWeek(&env, folder.path() + "/none", 1,
                         Minute(2026, 1, 1, 0, 0), false, &error));
}

}  // namespace
}  // namespace sh::inspect
