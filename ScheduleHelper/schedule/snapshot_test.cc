#include "schedule/snapshot.h"

#include <gtest/gtest.h>

#include "testing/fake_env.h"

namespace sh {
namespace {

TEST(SnapshotTest, FieldsWithoutLeadingZeros) {
  TempDir dir;
  FakeEnv env(dir.path());
  env.SetUtc(2026, 3, 5, 7, 4, 9);  // a Thursday
  ScheduleSnapshot s = TakeScheduleSnapshot(&env);
  EXPECT_EQ(s.minute, "4");
  EXPECT_EQ(s.hour, "7");
  EXPECT_EQ(s.day_of_month, "5");
  EXPECT_EQ(s.month, "3");
  EXPECT_EQ(s.weekday, "4");  // Sunday-first week: Thursday is 4
}

TEST(SnapshotTest, WeekdayCountsFromTheFirstDayOfTheWeek) {
  TempDir dir;
  FakeEnv env(dir.path());
  // 2026-12-13 is a Sunday.
  const struct {
    int day, first_weekday;
    const char* weekday;
  } cases[] = {
      {13, 0, "0"}, {14, 0, "1"}, {19, 0, "6"},  // Sunday first
      {13, 1, "6"}, {14, 1, "0"}, {19, 1, "5"},  // Monday first
      {13, 6, "1"}, {19, 6, "0"},                // Saturday first
  };
  for (const auto& c : cases) {
    env.first_weekday = c.first_weekday;
    env.SetUtc(2026, 12, c.day, 12, 0, 0);
    EXPECT_EQ(TakeScheduleSnapshot(&env).weekday, c.weekday)
        << "day " << c.day << " first " << c.first_weekday;
  }
}

TEST(SnapshotTest, ReadsTheClockOnce) {
  TempDir dir;
  FakeEnv env(dir.path());
  env.SetUtc(2026, 12, 31, 23, 59, 59);
  env.advance_per_read_micros = 2'000'000;  // the next read is next year
  ScheduleSnapshot s = TakeScheduleSnapshot(&env);
  EXPECT_EQ(s.minute, "59");
  EXPECT_EQ(s.hour, "23");
  EXPECT_EQ(s.day_of_month, "31");
  EXPECT_EQ(s.month, "12");
}

TEST(NextPassDelayTest, FollowsTheSecondWithinTheMinute) {
  TempDir dir;
  FakeEnv env(dir.path());
  const struct {
    int hour, minute, second;
    const char* snapshot_minute;
    double delay;
  } cases[] = {
      {10, 30, 0, "30", 61.0},
      {10, 30, 59, "30", 2.0},
      {10, 30, 45, "30", 16.0},
      {10, 31, 0, "30", 1.0},  // overran into the next minute
      {10, 31, 30, "30", 1.0},
      {11, 30, 10, "30", 51.0},  // same minute number an hour later
      {10, 5, 10, "05", 1.0},    // compared as text
  };
  for (const auto& c : cases) {
    env.SetUtc(2026, 12, 16, c.hour, c.minute, c.second);
    EXPECT_EQ(NextPassDelay(&env, c.snapshot_minute), c.delay)
        << c.hour << ":" << c.minute << ":" << c.second;
  }
}

}  // namespace
}  // namespace sh
