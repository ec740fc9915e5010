// What both readers share: a key given twice, and the reader's limits
// met in each format.
#include "schedule/schedule_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schedule/schedule_file.h"
#include "testing/binary_plist.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"
#include "testing/schedule_oracle.h"

namespace sh {
namespace {

using namespace std::string_literals;
using Code = ScheduleCode;

TEST(ScheduleReaderTest, DuplicateKeysKeepTheLastValueInTheFirstPlace) {
  const std::string xml = XmlPlist(
      "<dict><key>Jobs</key><dict>"
      "<key>a</key><dict><key>time</key><string>1</string></dict>"
      "<key>b</key><dict><key>time</key><string>2</string>"
      "<key>time</key><string>3</string></dict>"
      "<key>a</key><dict><key>time</key><string>4</string></dict>"
      "</dict><key>oci</key><dict><key>A</key><string>1</string>"
      "<key>B</key><string>2</string><key>A</key><string>3</string></dict>"
      "</dict>");
  const std::string expected =
      "jobs\n"
      "job \"a\" time \"4\" command refused: no command\n"
      "job \"b\" time \"3\" command refused: no command\n"
      "environment [\"A=3\", \"B=2\"]\n";
  EXPECT_EQ(Describe(xml), expected);
  EXPECT_EQ(DescribeWithLibplist(xml), expected);

  BinaryPlist b;
  const uint64_t jobs_key = b.Ascii("Jobs"), a = b.Ascii("a"),
                 time = b.Ascii("time");
  const uint64_t first = b.Dict({time}, {b.Ascii("1")});
  const uint64_t second = b.Dict({time, time}, {b.Ascii("2"), b.Ascii("3")});
  const uint64_t jobs = b.Dict({a, b.Ascii("b"), a}, {first, second, first});
  EXPECT_EQ(Describe(b.Build(b.Dict({jobs_key}, {jobs}))),
            "jobs\n"
            "job \"a\" time \"1\" command refused: no command\n"
            "job \"b\" time \"3\" command refused: no command\n"
            "environment inherited\n");
}

// Each limit of the reader, met in each format: the file is refused, and
// the pass says why, once per pass.
TEST(ScheduleReaderTest, FilesBeyondALimitAreRefusedAndLogged) {
  std::string deep_xml = "<dict><key>x</key>";
  for (int i = 0; i < 10; ++i) deep_xml += "<array>";
  for (int i = 0; i < 10; ++i) deep_xml += "</array>";
  deep_xml += "</dict>";
  BinaryPlist deep;
  uint64_t chain = deep.Ascii("x");
  for (int i = 0; i < 10; ++i) chain = deep.Array({chain});
  BinaryPlist many;
  std::vector<uint64_t> items;
  for (int i = 0; i < 30; ++i) items.push_back(many.Ascii(std::to_string(i)));
  std::string values_xml = "<dict><key>x</key><array>";
  for (int i = 0; i < 30; ++i) values_xml += "<true/>";
  values_xml += "</array></dict>";
  ReaderLimits small;
  small.bytes = 4000;
  small.depth = 8;
  small.values = 25;
  struct Case {
    const char* name;
    std::string bytes;
    Code code;
    std::string reason;  // as the helper logs it
  } cases[] = {
      {"size", XmlPlist("<dict/>" + std::string(small.bytes, ' ')),
       Code::kTooLarge, "larger than 4000 bytes"},
      {"depth_xml", XmlPlist(deep_xml), Code::kTooDeep,
       "nested deeper than 8 levels"},
      {"depth_binary", deep.Build(deep.Dict({deep.Ascii("x")}, {chain})),
       Code::kTooDeep, "nested deeper than 8 levels"},
      {"values_xml", XmlPlist(values_xml), Code::kTooManyValues,
       "more than 25 values"},
      {"values_binary",
       many.Build(many.Dict({many.Ascii("x")}, {many.Array(items)})),
       Code::kTooManyValues, "more than 25 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduleRead read = ReadSchedule(c.bytes, small);
    EXPECT_EQ(read.code(), c.code);
    EXPECT_TRUE(read.refused());
    EXPECT_EQ(read.reason(), c.reason);
    EXPECT_FALSE(read.schedule);
    // Within the default limits each file is a schedule.
    EXPECT_TRUE(ReadSchedule(c.bytes).schedule)
        << ReadSchedule(c.bytes).reason();
  }
}

TEST(JobTimeTest, OnlyAStringTimeInADictionaryCounts) {
  TempDir dir;
  FakeEnv env(dir.path());
  WritePlistWithPython(
      dir.path() + "/schedule.plist",
      "{'Jobs': {'number': {'time': 5}, 'list': {'time': ['* * * * *']},"
      " 'none': {'command': []}, 'text': 'not a job', 'ok': {'time': ''}}}",
      PlistFormat::kXml);
  const ScheduleLoad load = LoadSchedule(&env, ScheduleFilePath(dir.path()));
  ASSERT_TRUE(load.schedule);
  const Schedule* schedule = load.schedule.get();
  const std::vector<Job>& jobs = schedule->jobs();
  ASSERT_EQ(jobs.size(), 5u);
  const std::pair<JobTime, std::optional<std::string_view>> expected[] = {
      {JobTime::kNotString, std::nullopt},     // list (plistlib sorts keys)
      {JobTime::kAbsent, std::nullopt},        // none
      {JobTime::kNotString, std::nullopt},     // number
      {JobTime::kString, ""},                  // ok
      {JobTime::kNotJobEntry, std::nullopt}};  // text
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].time, expected[i].first) << schedule->Key(jobs[i]);
    EXPECT_EQ(schedule->TimeSpec(jobs[i]), expected[i].second);
  }
}

}  // namespace
}  // namespace sh
