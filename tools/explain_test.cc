#include "explain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sh::inspect {
namespace {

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

}  // namespace
}  // namespace sh::inspect
