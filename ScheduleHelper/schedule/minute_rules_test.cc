#include "schedule/minute_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace sh {
namespace {

// 2026-12-16 11:00 UTC.
constexpr int64_t kEleven = 29956980;

TEST(FormatUtcMinuteTest, DateAndTimeInUtc) {
  EXPECT_EQ(FormatUtcMinute(0), "1970-01-01 00:00 UTC");
  EXPECT_EQ(FormatUtcMinute(kEleven), "2026-12-16 11:00 UTC");
  EXPECT_EQ(FormatUtcMinute(-1), "1969-12-31 23:59 UTC");
  EXPECT_EQ(FormatUtcMinute(kEleven + 76 * 24 * 60 - 1),
            "2027-03-02 10:59 UTC");
}

TEST(PlanMinutesTest, WhichMinutesAPassJudges) {
  const struct {
    const char* name;
    std::optional<int64_t> last;
    int64_t now;
    bool quiet;
    std::vector<int64_t> minutes;
    bool reset;
    std::string note;
  } cases[] = {
      {"no record", std::nullopt, kEleven, false, {kEleven}, false, ""},
      {"the next minute", kEleven - 1, kEleven, false, {kEleven}, false, ""},
      {"the same minute", kEleven, kEleven, false, {}, false, ""},
      {"one skipped",
       kEleven - 2,
       kEleven,
       false,
       {kEleven - 1, kEleven},
       false,
       ""},
      {"five skipped",
       kEleven - 6,
       kEleven,
       false,
       {kEleven - 5, kEleven - 4, kEleven - 3, kEleven - 2, kEleven - 1,
        kEleven},
       false,
       ""},
      {"six skipped",
       kEleven - 7,
       kEleven,
       false,
       {kEleven},
       false,
       "error in clock: 6 minutes not judged, 2026-12-16 10:54 UTC to "
       "2026-12-16 10:59 UTC: the clock jumped ahead or the machine slept"},
      {"two hours skipped",
       kEleven - 121,
       kEleven,
       false,
       {kEleven},
       false,
       "error in clock: 120 minutes not judged, 2026-12-16 09:00 UTC to "
       "2026-12-16 10:59 UTC: the clock jumped ahead or the machine slept"},
      {"a long skip since a predecessor",
       kEleven - 1000,
       kEleven,
       true,
       {kEleven},
       false,
       ""},
      {"a short skip since a predecessor",
       kEleven - 3,
       kEleven,
       true,
       {kEleven - 2, kEleven - 1, kEleven},
       false,
       ""},
      {"an hour back", kEleven + 60, kEleven, false, {}, false, ""},
      {"three hours back", kEleven + 180, kEleven, false, {}, false, ""},
      {"three hours and a minute back",
       kEleven + 181,
       kEleven,
       false,
       {kEleven},
       true,
       "error in clock: the last judged minute, 2026-12-16 14:01 UTC, is "
       "more than 3 hours ahead of the clock, 2026-12-16 11:00 UTC; taking "
       "the clock as reset and judging from now on"},
      {"a year ahead, even quietly",
       kEleven + 365 * 24 * 60,
       kEleven,
       true,
       {kEleven},
       true,
       "error in clock: the last judged minute, 2027-12-16 11:00 UTC, is "
       "more than 3 hours ahead of the clock, 2026-12-16 11:00 UTC; taking "
       "the clock as reset and judging from now on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MinutePlan plan = PlanMinutes(c.last, c.now, c.quiet);
    EXPECT_EQ(plan.minutes, c.minutes);
    EXPECT_EQ(plan.reset, c.reset);
    EXPECT_EQ(plan.note, c.note);
  }
}

// The minutes let go, said or not, are the ones whose jobs are missed.
TEST(PlanMinutesTest, TheMinutesLetGoAreKept) {
  const struct {
    const char* name;
    std::optional<int64_t> last;
    bool quiet;
    int64_t first, end;  // let go: [first, end]; none when end < first
  } cases[] = {
      {"no record", std::nullopt, false, 0, -1},
      {"five skipped, caught up", kEleven - 6, false, 0, -1},
      {"six skipped", kEleven - 7, false, kEleven - 6, kEleven - 1},
      {"a long skip since a predecessor", kEleven - 1000, true, kEleven - 999,
       kEleven - 1},
      {"three hours and a minute back", kEleven + 181, false, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MinutePlan plan = PlanMinutes(c.last, kEleven, c.quiet);
    EXPECT_EQ(plan.let_go_last < plan.let_go_first, c.end < c.first);
    if (c.end >= c.first) {
      EXPECT_EQ(plan.let_go_first, c.first);
      EXPECT_EQ(plan.let_go_last, c.end);
    }
  }
}

TEST(PlanMinutesTest, RecordsAtTheLimitsDoNotOverflow) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  MinutePlan plan = PlanMinutes(max, kEleven, false);
  EXPECT_TRUE(plan.reset);
  EXPECT_EQ(plan.minutes, std::vector<int64_t>{kEleven});
  plan = PlanMinutes(min, kEleven, true);
  EXPECT_FALSE(plan.reset);
  EXPECT_EQ(plan.minutes, std::vector<int64_t>{kEleven});
}

}  // namespace
}  // namespace sh
