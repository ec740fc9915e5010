#include "next.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "inspect_test_util.h"
#include "schedule/snapshot.h"
#include "schedule/time_spec.h"

namespace sh::inspect {
namespace {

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

}  // namespace
}  // namespace sh::inspect
