#include "week.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <tuple>

#include "inspect_test_util.h"

namespace sh::inspect {
namespace {

TEST(WeekTest, CountsJobsPerLocalHourThroughClockChanges) {
  ScopedTimeZone zone("Europe/Berlin");
  TempDir folder;
  std::string file = folder.WriteFile(
      "schedule.plist",
      ScheduleXml("<key>Jobs</key><dict>"
                  "<key>a</key><dict><key>time</key><string>30 2 * * *</string>"
                  "<key>command</key><array/></dict>"
                  "<key>b</key><dict><key>time</key><string>*/30 2 * * *"
                  "</string><key>command</key><array/></dict>"
                  "</dict>"));
  PosixEnv env(OptionsWith(0));
  // 2026-10-25 repeats 02:00-02:59; 2026-03-29 skips it.
  for (const auto& [first, change_day, occurs, a_starts] :
       {std::tuple{Minute(2026, 10, 22, 0, 0), 3, true, 8},
        std::tuple{Minute(2026, 3, 26, 0, 0), 3, false, 6}}) {
    Result<Week> week = BuildWeek(&env, file, 1, first, false);
    ASSERT_TRUE(week) << week.error();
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
  // A missing file is nothing scheduled: a week without jobs.
  Result<Week> none = BuildWeek(&env, folder.path() + "/none", 1,
                                Minute(2026, 1, 1, 0, 0), false);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->jobs.empty());
  ASSERT_EQ(none->notes.size(), 1u);
  EXPECT_EQ(none->notes[0],
            folder.path() + "/none does not exist: nothing is scheduled");
  folder.WriteFile("text", "not a plist");
  Result<Week> text = BuildWeek(&env, folder.path() + "/text", 1,
                                Minute(2026, 1, 1, 0, 0), false);
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find(folder.path() + "/text is not a property list"),
            std::string::npos)
      << text.error();
}

}  // namespace
}  // namespace sh::inspect
