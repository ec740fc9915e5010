#include "schedule/due_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix_env.h"
#include "schedule/snapshot.h"
#include "testing/scoped_env.h"

namespace sh {
namespace {

// Counted one minute at a time, as a pass would judge them.
std::vector<DueCount> ByEveryMinute(const std::vector<CompiledTime>& times,
                                    int64_t first, int64_t last,
                                    const FieldsOfMinute& fields_at) {
  std::vector<DueCount> counts(times.size());
  for (int64_t m = first; m <= last; ++m) {
    const MinuteFields fields = fields_at(m);
    for (size_t i = 0; i < times.size(); ++i) {
      if (Matches(times[i], fields)) {
        ++counts[i].times;
        counts[i].last_minute = m;
      }
    }
  }
  return counts;
}

TEST(DueCountsTest, SameCountsAsEveryMinuteJudgedAHourAtATime) {
  const std::vector<CompiledTime> times = {
      CompileTime("* * * * *"),   CompileTime("30 2 * * *"),
      CompileTime("*/7 * * * *"), CompileTime("0-59/15 1-3 * * *"),
      CompileTime("59 23 * * *"), CompileTime("0 0 31 2 *"),
      CompileTime("5 * 29 3 0"),  CompileTime("0,30 * * 10 *"),
      CompileTime(std::nullopt),  CompileTime("45 2 25 10 *"),
      CompileTime("0 3 * * *"),   CompileTime("15,45 1,2 * * *"),
  };
  PosixEnv env;
  const struct {
    const char* zone;
    int64_t first_utc_seconds;  // a day or more from here
    int64_t minutes;
  } cases[] = {
      {"UTC", 1797494400, 24 * 60},
      // Spring forward (02:00 -> 03:00) and fall back (03:00 -> 02:00).
      {"Europe/Berlin", 1774746000 - 5 * 3600 - 17 * 60, 24 * 60},
      {"Europe/Berlin", 1792890000 - 5 * 3600 - 17 * 60, 24 * 60},
      // Half an hour back at 02:00 local.
      {"Australia/Lord_Howe", 1775314800 - 5 * 3600 - 17 * 60, 24 * 60},
      {"America/St_Johns", 1797494400 + 17, 3 * 24 * 60 + 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " +
                 std::to_string(c.first_utc_seconds));
    ScopedTimeZone zone(c.zone);
    const int64_t first = c.first_utc_seconds / 60;
    const int64_t last = first + c.minutes - 1;
    int asked = 0;
    const FieldsOfMinute fields_at = [&](int64_t minute) {
      ++asked;
      return MinuteAt(&env, minute, env.FirstWeekday()).fields;
    };
    const std::vector<DueCount> counts =
        CountDueMinutes(times, first, last, fields_at);
    // About twice an hour, not once a minute; an hour in which the clocks
    // change is judged a minute at a time.
    const bool utc = std::string(c.zone) == "UTC";
    EXPECT_LE(asked, 2 * (c.minutes / 60 + 2) + (utc ? 0 : 2 * 60)) << asked;
    const std::vector<DueCount> expected =
        ByEveryMinute(times, first, last, fields_at);
    ASSERT_EQ(counts.size(), expected.size());
    for (size_t i = 0; i < counts.size(); ++i) {
      EXPECT_EQ(counts[i].times, expected[i].times) << i;
      if (expected[i].times > 0) {
        EXPECT_EQ(counts[i].last_minute, expected[i].last_minute) << i;
      }
    }
  }
}

TEST(DueCountsTest, AnEmptyStretchCountsNothing) {
  PosixEnv env;
  int asked = 0;
  const std::vector<DueCount> counts =
      CountDueMinutes({CompileTime("* * * * *")}, 10, 9, [&](int64_t) {
        ++asked;
        return MinuteFields();
      });
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].times, 0u);
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace sh
