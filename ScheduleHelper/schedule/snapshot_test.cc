#include "schedule/snapshot.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/minutes.h"
#include "testing/fake_env.h"

namespace sh {
namespace {

// The minute's fields as numbers, in the order of a time's fields.
std::array<int, kTimeSpecFieldCount> Fields(const Minute& minute) {
  std::array<int, kTimeSpecFieldCount> fields;
  for (int p = 0; p < kTimeSpecFieldCount; ++p) {
    fields[p] = minute.fields.values[p];
  }
  return fields;
}

TEST(SnapshotTest, FieldsWithoutLeadingZeros) {
  TempDir dir;
  FakeEnv env(dir.path());
  env.SetUtc(2026, 3, 5, 7, 4, 9);  // a Thursday
  const ClockReading clock = ReadClock(&env);
  // Sunday-first week: Thursday is 4.
  EXPECT_EQ(Fields(MinuteAt(&env, clock.utc, clock.first_weekday)),
            (std::array<int, 5>{4, 7, 5, 3, 4}));
  EXPECT_EQ(clock.utc, UtcMinuteOf(clock.micros));
  EXPECT_EQ(clock.micros % kMicrosPerMinute, 9 * kMicrosPerSecond);
  EXPECT_EQ(clock.local.second, 9);
  const ScheduleSnapshot s = SnapshotFromLocalTime(clock.local, 0);
  EXPECT_EQ(s.minute, "4");
  EXPECT_EQ(s.hour, "7");
  EXPECT_EQ(s.day_of_month, "5");
  EXPECT_EQ(s.month, "3");
  EXPECT_EQ(s.weekday, "4");
}

TEST(SnapshotTest, WeekdayCountsFromTheFirstDayOfTheWeek) {
  TempDir dir;
  FakeEnv env(dir.path());
  // 2026-12-13 is a Sunday.
  const struct {
    int day, first_weekday;
    int weekday;
  } cases[] = {
      {13, 0, 0}, {14, 0, 1}, {19, 0, 6},  // Sunday first
      {13, 1, 6}, {14, 1, 0}, {19, 1, 5},  // Monday first
      {13, 6, 1}, {19, 6, 0},              // Saturday first
  };
  for (const auto& c : cases) {
    env.first_weekday = c.first_weekday;
    env.SetUtc(2026, 12, c.day, 12, 0, 0);
    const ClockReading clock = ReadClock(&env);
    EXPECT_EQ(clock.first_weekday, c.first_weekday);
    EXPECT_EQ(MinuteAt(&env, clock.utc, clock.first_weekday)
                  .fields.values[kDayOfWeekPosition],
              c.weekday)
        << "day " << c.day << " first " << c.first_weekday;
    EXPECT_EQ(SnapshotFromLocalTime(clock.local, c.first_weekday).weekday,
              std::to_string(c.weekday));
  }
}

TEST(SnapshotTest, ReadsTheClockOnce) {
  TempDir dir;
  FakeEnv env(dir.path());
  env.SetUtc(2026, 12, 31, 23, 59, 59);
  env.advance_per_read_micros = 2'000'000;  // the next read is next year
  const int64_t before = env.now_micros;
  const ClockReading clock = ReadClock(&env);
  EXPECT_EQ(clock.micros, before);
  EXPECT_EQ(clock.local.minute, 59);
  EXPECT_EQ(clock.local.hour, 23);
  EXPECT_EQ(clock.local.day, 31);
  EXPECT_EQ(clock.local.month, 12);
  EXPECT_EQ(clock.local.year, 2026);
  EXPECT_EQ(clock.utc, UtcMinuteOf(before));
}

// A late minute's local time is that of its first microsecond.
TEST(SnapshotTest, MinuteAtIsTheStartOfTheMinute) {
  TempDir dir;
  FakeEnv env(dir.path());
  env.SetUtc(2026, 12, 16, 10, 30, 45);
  const int64_t now = UtcMinuteOf(env.NowMicros());
  const Minute earlier = MinuteAt(&env, now - 61, 0);
  EXPECT_EQ(earlier.utc, now - 61);
  EXPECT_EQ(earlier.local.hour, 9);
  EXPECT_EQ(earlier.local.minute, 29);
  EXPECT_EQ(earlier.local.second, 0);
  EXPECT_EQ(Fields(earlier), (std::array<int, 5>{29, 9, 16, 12, 3}));
}

TEST(NextPassDelayTest, FollowsTheSecondWithinTheMinute) {
  TempDir dir;
  FakeEnv env(dir.path());
  const struct {
    int hour, minute, second;
    int pass_minute;
    double delay;
  } cases[] = {
      {10, 30, 0, 30, 61.0},
      {10, 30, 59, 30, 2.0},
      {10, 30, 45, 30, 16.0},
      {10, 31, 0, 30, 1.0},  // overran into the next minute
      {10, 31, 30, 30, 1.0},
      {11, 30, 10, 30, 51.0},  // same minute number an
                               // hour later
      {10, 5, 10, 6, 1.0},     // a minute on
      {10, 0, 10, 59, 1.0},    // and into the next hour
  };
  for (const auto& c : cases) {
    env.SetUtc(2026, 12, 16, c.hour, c.minute, c.second);
    ClockReading pass;
    pass.local.minute = c.pass_minute;
    EXPECT_EQ(NextPassDelay(&env, pass), c.delay)
        << c.hour << ":" << c.minute << ":" << c.second;
  }
}

}  // namespace
}  // namespace sh
