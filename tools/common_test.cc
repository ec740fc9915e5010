#include "common.h"

#include <gtest/gtest.h>

#include <string>

#include "inspect_test_util.h"

namespace sh::inspect {
namespace {

TEST(ParseLocalMinuteTest, AcceptsOnlyTheExactShapeAndRealDates) {
  for (const auto& [text, minute] :
       {std::pair{"2026-12-16 10:30", Minute(2026, 12, 16, 10, 30)},
        std::pair{"2028-02-29 23:59", Minute(2028, 2, 29, 23, 59)}}) {
    Result<LocalMinute> parsed = ParseLocalMinute(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, minute);
  }
  for (const char* bad :
       {"2026-12-16 9:30", "2026-12-16T10:30", "2026-12-16 10:30:00",
        " 2026-12-16 10:30", "", "2026-12-16", "+026-12-16 10:30"}) {
    Result<LocalMinute> parsed = ParseLocalMinute(bad);
    EXPECT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), "expected \"YYYY-MM-DD HH:MM\"") << bad;
  }
}

// A date or time of the right shape that no calendar or clock shows is
// named as such, not as a wrong shape.
TEST(ParseLocalMinuteTest, AnImpossibleDateOrTimeIsNamedAsSuch) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"2026-02-29 10:00", "no such date: 2026-02-29 (Feb 2026 has 28 days)"},
      {"2026-02-30 10:00", "no such date: 2026-02-30 (Feb 2026 has 28 days)"},
      {"2026-04-31 10:00", "no such date: 2026-04-31 (Apr 2026 has 30 days)"},
      {"2026-13-01 10:00", "no such date: 2026-13-01 (there is no month 13)"},
      {"2026-00-10 10:00", "no such date: 2026-00-10 (there is no month 0)"},
      {"2026-12-16 24:00", "no such time of day: 24:00"},
      {"2026-12-16 10:60", "no such time of day: 10:60"},
  };
  for (const auto& c : cases) {
    Result<LocalMinute> parsed = ParseLocalMinute(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(ParseLocalMinuteTest, AnOptionsRefusalNamesTheOptionAndItsValue) {
  Result<LocalMinute> parsed = ParseMinuteOption("tomorrow", "--from");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(),
            "--from \"tomorrow\": expected \"YYYY-MM-DD HH:MM\"");
  EXPECT_TRUE(ParseMinuteOption("2026-12-16 10:30", "--at"));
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

}  // namespace
}  // namespace sh::inspect
