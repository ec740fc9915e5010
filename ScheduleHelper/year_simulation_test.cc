// A calendar year of schedule passes on a fake clock, in three time zones:
// the real pass, the real timer arithmetic and the real run loop; only the
// clock, the sleep and the launcher are fakes. Every job's starts are
// checked against an independent walk over the year's minutes.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "SHAppDelegate.h"
#include "edition/support_folders.h"
#include "platform/run_loop.h"
#include "schedule/schedule_file.h"
#include "testing/fake_env.h"
#include "testing/sanitizers.h"
#include "testing/scoped_env.h"
#include "testing/simulation_oracle.h"

namespace sh {
namespace {

constexpr int64_t kSecond = 1000000;
constexpr int64_t kMinute = 60 * kSecond;

struct Job {
  const char* name;
  const char* spec;
};

// Varied, and placed on the clock changes of all three zones: 01:30 (New
// York's repeated hour), 02:30 (skipped in New York and Berlin, repeated in
// Berlin), 01:45 (Lord Howe's repeated half hour), 02:15 (its skipped one).
constexpr Job kJobs[] = {
    {"every", "* * * * *"},      {"quarter", "*/15 * * * *"},
    {"ny_repeat", "30 1 * * *"}, {"eu_change", "30 2 * * *"},
    {"lh_repeat", "45 1 * * *"}, {"lh_skip", "15 2 * * *"},
    {"weekdays", "0 9 * * 1-5"}, {"friday13", "0 12 13 * 5"},
    {"monthly", "0 0 1 * *"},    {"list", "5,35 */6 * 1-6 *"},
    {"sunday", "59 23 * * 0"},   {"late_month", "10 22 28-31 2,12 *"},
};
constexpr int kJobCount = sizeof(kJobs) / sizeof(kJobs[0]);

std::string ScheduleXml() {
  std::string xml =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Jobs</key>"
      "<dict>";
  for (const Job& job : kJobs) {
    xml += std::string("<key>") + job.name +
           "</key><dict><key>time</key>"
           "<string>" +
           job.spec +
           "</string><key>command</key><array>"
           "<string>" +
           job.name + "</string></array></dict>";
  }
  return xml + "</dict></dict></plist>";
}

int64_t MinuteOf(int64_t micros) {
  return micros >= 0 ? micros / kMinute : (micros - kMinute + 1) / kMinute;
}

// The fake world: passes take 0 to 3 seconds between the snapshot and the
// end, and now and then one overruns its minute by far.
class YearEnv : public FakeEnv {
 public:
  explicit YearEnv(const std::string& root) : FakeEnv(root) {
    use_real_local_time = true;
  }

  int64_t NowMicros() override {
    // A pass reads the clock twice: its snapshot, then the next delay.
    if (reads_++ % 2 == 0) {
      snapshots.push_back(now_micros);
      snapshot_monotonic.push_back(monotonic_micros);
    } else {
      const int64_t duration = NextDuration();
      now_micros += duration;
      monotonic_micros += duration;
      ends.push_back(now_micros);
      durations.push_back(duration);
    }
    return now_micros;
  }

  // A pass renders each minute it judges before starting that minute's
  // jobs: a minute judged late is its own, not the snapshot's.
  LocalTime ToLocalTime(int64_t micros) override {
    judging_ = MinuteOf(micros);
    return FakeEnv::ToLocalTime(micros);
  }

  Result<long> Launch(const LaunchRequest& request) override {
    starts[request.arguments.at(0)].push_back(judging_);
    return -1L;  // no process
  }

  std::vector<int64_t> snapshots, snapshot_monotonic, ends, durations;
  std::map<std::string, std::vector<int64_t>> starts;  // UTC minutes
  static constexpr int64_t kOverrun = 125 * kSecond;

 private:
  int64_t NextDuration() {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const uint64_t r = seed_ >> 33;
    if (r % 4999 == 17)
      return kOverrun + static_cast<int64_t>(r % 60) * kSecond;
    return static_cast<int64_t>(r % 3001) * 1000;  // 0 to 3 s
  }
  uint64_t reads_ = 0;
  uint64_t seed_ = 12345;
  int64_t judging_ = 0;
};

struct ZoneCase {
  const char* zone;
  // The local dates the clocks go back and forward, and the jobs whose
  // time lies in the repeated and in the skipped stretch.
  int back_month, back_day;
  const char* repeated_job;
  int forward_month, forward_day;
  const char* skipped_job;
};

// Test names and failure messages show the zone, not the struct's bytes.
void PrintTo(const ZoneCase& zone, std::ostream* out) { *out << zone.zone; }

int64_t LocalInstant(int year, int month, int day, int hour, int minute) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;  // mktime carries days outside the month over
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * kSecond;
}

// Starts of `job` whose local date is month/day of 2026.
int StartsOn(const std::vector<int64_t>& starts, int month, int day) {
  int count = 0;
  for (int64_t minute : starts) {
    time_t t = static_cast<time_t>(minute * 60);
    struct tm local = {};
    localtime_r(&t, &local);
    if (local.tm_year == 2026 - 1900 && local.tm_mon + 1 == month &&
        local.tm_mday == day) {
      ++count;
    }
  }
  return count;
}

struct Figures {
  int64_t passes = 0, late = 0, overruns = 0, started = 0, expected = 0;
};

// Runs the helper from `begin` until the clock passes `end` and checks
// every pass and every start; adds the window's figures to `figures`.
void RunWindow(const ZoneCase& zone, int64_t begin, int64_t end,
               Figures* figures) {
  TempDir dir;
  YearEnv env(dir.path());
  const std::string folder = CorvadaApplicationSupportFolder(&env).value_or("");
  ASSERT_FALSE(folder.empty());
  WriteFileBytes(ScheduleFilePath(folder), ScheduleXml());
  env.now_micros = begin;
  env.monotonic_micros = 1000 * kSecond;
  RunLoop loop(&env);
  SHAppDelegate delegate(&env, &loop);
  delegate.applicationDidFinishLaunching();
  while (env.now_micros < end) {
    ASSERT_EQ(loop.pending_timers(), 1u);
    ASSERT_TRUE(loop.RunOne());
  }
  ASSERT_EQ(env.snapshots.size(), env.ends.size());

  // No two snapshots in one minute; a minute without one lies behind a
  // pass that overran it, and the next pass judges it late (an overrun
  // skips at most three, fewer than the five a pass catches up on).
  std::set<int64_t> taken;
  for (size_t i = 0; i < env.snapshots.size(); ++i) {
    const int64_t minute = MinuteOf(env.snapshots[i]);
    ASSERT_FALSE(taken.count(minute)) << "two passes in minute " << minute;
    if (i > 0) {
      for (int64_t m = MinuteOf(env.snapshots[i - 1]) + 1; m < minute; ++m) {
        ++figures->late;
        EXPECT_GE(env.durations[i - 1], YearEnv::kOverrun)
            << "minute " << m << " skipped after an ordinary pass";
        taken.insert(m);
      }
    }
    taken.insert(minute);
  }
  // Apart from those, no minute of the window went without its pass.
  EXPECT_EQ(MinuteOf(env.snapshots.front()), MinuteOf(begin));

  // The independent walk: every UTC minute that a pass judged, read as
  // local time by the C library, judged by the kit's small cron reader.
  std::map<std::string, std::vector<int64_t>> expected;
  for (int64_t m : taken) {
    time_t t = static_cast<time_t>(m * 60);
    struct tm local = {};
    localtime_r(&t, &local);
    for (const Job& job : kJobs) {
      if (sim::CronSpecMatches(job.spec, local))
        expected[job.name].push_back(m);
    }
  }
  for (const Job& job : kJobs) {
    EXPECT_EQ(env.starts[job.name], expected[job.name]) << job.name;
    figures->started += env.starts[job.name].size();
    figures->expected += expected[job.name].size();
  }
  figures->passes += env.snapshots.size();
  figures->overruns +=
      std::count_if(env.durations.begin(), env.durations.end(),
                    [](int64_t d) { return d >= YearEnv::kOverrun; });

  // The clock changes, told plainly.
  const auto& repeated = env.starts[zone.repeated_job];
  const auto& skipped = env.starts[zone.skipped_job];
  const int64_t back =
      LocalInstant(2026, zone.back_month, zone.back_day, 12, 0);
  if (back > begin && back < end) {
    EXPECT_EQ(StartsOn(repeated, zone.back_month, zone.back_day), 2);
    EXPECT_EQ(StartsOn(repeated, zone.back_month, zone.back_day + 1), 1);
  }
  const int64_t forward =
      LocalInstant(2026, zone.forward_month, zone.forward_day, 12, 0);
  if (forward > begin && forward < end) {
    EXPECT_EQ(StartsOn(skipped, zone.forward_month, zone.forward_day), 0);
    EXPECT_EQ(StartsOn(skipped, zone.forward_month, zone.forward_day + 1), 1);
  }
}

class YearSimulationTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(YearSimulationTest, EveryJobStartsExactlyWhenItsMinuteCame) {
  const ZoneCase& zone = GetParam();
  ScopedTimeZone tz(zone.zone);
  Figures figures;
#ifdef SH_UNDER_ASAN
  // Instrumented passes are slow: a week around each clock change.
  const char* span = "two weeks";
  RunWindow(zone, LocalInstant(2026, zone.back_month, zone.back_day - 3, 0, 0),
            LocalInstant(2026, zone.back_month, zone.back_day + 4, 0, 0),
            &figures);
  RunWindow(zone,
            LocalInstant(2026, zone.forward_month, zone.forward_day - 3, 0, 0),
            LocalInstant(2026, zone.forward_month, zone.forward_day + 4, 0, 0),
            &figures);
#else
  const char* span = "2026";
  RunWindow(zone, LocalInstant(2026, 1, 1, 0, 0) + 30 * kSecond,
            LocalInstant(2027, 1, 1, 0, 0), &figures);
#endif
  // The figures, for the record.
  printf(
      "[ year     ] %s, %s: %lld passes, %lld minutes judged late behind "
      "%lld overruns, %lld starts; independent count %lld\n",
      zone.zone, span, static_cast<long long>(figures.passes),
      static_cast<long long>(figures.late),
      static_cast<long long>(figures.overruns),
      static_cast<long long>(figures.started),
      static_cast<long long>(figures.expected));
  EXPECT_EQ(figures.started, figures.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, YearSimulationTest,
    ::testing::Values(
        ZoneCase{"America/New_York", 11, 1, "ny_repeat", 3, 8, "eu_change"},
        ZoneCase{"Europe/Berlin", 10, 25, "eu_change", 3, 29, "eu_change"},
        ZoneCase{"Australia/Lord_Howe", 4, 5, "lh_repeat", 10, 4, "lh_skip"}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) {
      std::string name = info.param.zone;
      for (char& c : name) {
        if (c == '/') c = '_';
      }
      return name;
    });

// The wall clock stepped back an hour, then forward a day, between passes.
// The timer runs on the monotonic clock, so passes keep coming one a minute;
// each looks at the wall clock's minute as it then reads, but a minute
// judged once is never judged again: the hour stepped back over starts
// nothing it already started, and the day stepped over is never made up.
TEST(ClockStepTest, WallClockBackAnHourThenForwardADay) {
  TempDir dir;
  YearEnv env(dir.path());
  env.use_real_local_time = false;  // UTC
  const std::string folder = CorvadaApplicationSupportFolder(&env).value_or("");
  ASSERT_FALSE(folder.empty());
  WriteFileBytes(ScheduleFilePath(folder), ScheduleXml());
  env.SetUtc(2026, 6, 10, 10, 0, 30);
  env.monotonic_micros = 1000 * kSecond;
  RunLoop loop(&env);
  SHAppDelegate delegate(&env, &loop);
  delegate.applicationDidFinishLaunching();
  auto run_for = [&](int64_t monotonic) {
    const int64_t until = env.monotonic_micros + monotonic;
    while (env.monotonic_micros < until) {
      ASSERT_EQ(loop.pending_timers(), 1u);
      ASSERT_TRUE(loop.RunOne());
    }
  };
  run_for(30 * kMinute);  // 10:00 .. 10:30
  const size_t before_back = env.snapshots.size();
  env.now_micros -= 60 * kMinute;
  run_for(90 * kMinute);  // 09:30 .. 11:00 once more
  const size_t before_forward = env.snapshots.size();
  env.now_micros += 24 * 60 * kMinute;
  run_for(30 * kMinute);  // the next day, 11:00 .. 11:30

  // Never a spin, never a stall: one pass a minute of monotonic time.
  for (size_t i = 1; i < env.snapshot_monotonic.size(); ++i) {
    const int64_t gap =
        env.snapshot_monotonic[i] - env.snapshot_monotonic[i - 1];
    EXPECT_GE(gap, 1 * kSecond) << i;
    EXPECT_LE(gap, 125 * kSecond) << i;  // an overrun plus its 1 s
  }
  EXPECT_GE(env.snapshots.size(), 148u);
  EXPECT_LE(env.snapshots.size(),
            154u);  // 150 minutes, the first pass, one past each run
  // The passes judge consecutive minutes, and the first pass after each
  // step judges the minute after the last one as the stepped clock shows it.
  for (size_t i = 1; i < env.snapshots.size(); ++i) {
    int64_t step = 1;
    if (i == before_back) step = 1 - 60;
    if (i == before_forward) step = 1 + 24 * 60;
    EXPECT_EQ(MinuteOf(env.snapshots[i]) - MinuteOf(env.snapshots[i - 1]), step)
        << i;
  }
  // Every job's starts are those of the minutes judged: each minute once,
  // the first time a pass sees it.
  for (const Job& job : kJobs) {
    std::vector<int64_t> expected;
    int64_t last_judged = INT64_MIN;
    for (int64_t snapshot : env.snapshots) {
      if (MinuteOf(snapshot) <= last_judged) continue;
      last_judged = MinuteOf(snapshot);
      time_t t = static_cast<time_t>(snapshot / kSecond);
      struct tm utc = {};
      gmtime_r(&t, &utc);
      if (sim::CronSpecMatches(job.spec, utc))
        expected.push_back(MinuteOf(snapshot));
    }
    EXPECT_EQ(env.starts[job.name], expected) << job.name;
  }
  const std::vector<int64_t>& quarter = env.starts["quarter"];
  EXPECT_EQ(std::count(quarter.begin(), quarter.end(),
                       MinuteOf(MicrosFromUtc(2026, 6, 10, 10, 15, 0))),
            1);
  EXPECT_EQ(std::count(quarter.begin(), quarter.end(),
                       MinuteOf(MicrosFromUtc(2026, 6, 11, 11, 15, 0))),
            1);
}

}  // namespace
}  // namespace sh
