#include "due.h"

#include <gtest/gtest.h>

#include "inspect_test_util.h"

namespace sh::inspect {
namespace {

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

// The clocks of Berlin skip 02:00-02:59 on 2026-03-29 and show 02:00-02:59
// twice on 2026-10-25.
TEST(IsSkippedMinuteTest, OnlyMinutesTheClockNeverShows) {
  ScopedTimeZone zone("Europe/Berlin");
  PosixEnv env(OptionsWith(0));
  const struct {
    LocalMinute minute;
    bool skipped;
  } cases[] = {
      {Minute(2026, 3, 29, 1, 59), false},
      {Minute(2026, 3, 29, 2, 0), true},
      {Minute(2026, 3, 29, 2, 30), true},
      {Minute(2026, 3, 29, 2, 59), true},
      {Minute(2026, 3, 29, 3, 0), false},
      {Minute(2026, 10, 25, 2, 30), false},
      {Minute(2026, 12, 16, 10, 30), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSkippedMinute(&env, c.minute), c.skipped)
        << c.minute.hour << ":" << c.minute.minute << " on " << c.minute.month
        << "/" << c.minute.day;
  }
}

}  // namespace
}  // namespace sh::inspect
