// check shows the value of each job key beyond time and command that the
// entry holds, or says why the job would not start with it, by the key
// table the schedule was read with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "testing/key_tables.h"
#include "testing/plist_writer.h"

namespace sh::inspect {
namespace {

TEST(CheckValuesTest, EachValueIsShownOrRefused) {
  ReaderLimits limits;
  limits.keys = &EveryShapeKeys();
  ScheduleRead read = ReadSchedule(
      XmlPlist("<dict><key>Jobs</key><dict>"
               "<key>a</key><dict><key>command</key><array/>"
               "<key>names</key><dict><key>A</key><string>b</string></dict>"
               "<key>flag</key><true/><key>number</key><integer>7</integer>"
               "<key>text</key><string>t</string></dict>"
               "<key>b</key><dict><key>command</key><array/>"
               "<key>number</key><integer>100</integer>"
               "<key>flag</key><string>yes</string></dict>"
               "</dict></dict>"),
      limits);
  ASSERT_TRUE(read.schedule) << read.reason();
  LoadedFile file;
  file.path = "/s.plist";
  file.load.state = ScheduleLoad::State::kSchedule;
  file.load.schedule = std::make_shared<Schedule>(std::move(*read.schedule));
  PosixEnv env;
  const CheckReport report = CheckSchedule(&env, file, 1, 0, false);
  ASSERT_EQ(report.jobs.size(), 2u);
  using Values = std::vector<std::pair<std::string, nlohmann::ordered_json>>;
  nlohmann::ordered_json names;
  names["A"] = "b";
  // In the table's order.
  EXPECT_EQ(
      report.jobs[0].values,
      (Values{{"text", "t"}, {"number", 7}, {"flag", true}, {"names", names}}));
  EXPECT_EQ(report.jobs[1].values, Values{});
  std::vector<std::string> said;
  for (const Finding& f : report.jobs[1].findings) {
    if (f.code == std::string("bad-value"))
      said.push_back(f.field + ": " + f.message);
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "number: number is above 99: the job would not start",
                      "flag: flag is not a boolean: the job would not start"}));
  const std::string text = CheckText(report);
  EXPECT_NE(text.find("\n  text: \"t\"\n  number: 7\n  flag: true\n"
                      "  names: {\"A\":\"b\"}\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(CheckJson(report)["jobs"][0]["values"]["number"], 7);
}

}  // namespace
}  // namespace sh::inspect
