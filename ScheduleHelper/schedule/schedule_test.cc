// The model's tables: one compiled time per distinct text, and no spare
// room kept after a binary read.
#include "schedule/schedule.h"

#include <gtest/gtest.h>

#include <string>

#include "schedule/schedule_reader.h"
#include "testing/plist_writer.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

std::string PlistBytes(const std::string& value, PlistFormat format) {
  TempDir dir;
  WritePlistWithPython(dir.path() + "/p", value, format);
  return ReadFileBytes(dir.path() + "/p");
}

// plistlib writes `job-N` once in a binary file, as the key and as an
// argument, as make_schedule.py's benchmark schedules do.
constexpr char kJobs[] =
    "{'Jobs': {'job-%06d' % i: {'time': ['*/5 * * * *', '0 2 * * *'][i % 2],"
    " 'command': ['--run-job', 'job-%06d' % i, '--quiet']}"
    " for i in range(1000)}}";

TEST(ScheduleTest, JobsOfOneTimeTextShareOneCompiledTime) {
  for (PlistFormat format : {PlistFormat::kXml, PlistFormat::kBinary}) {
    SCOPED_TRACE(format == PlistFormat::kXml ? "xml" : "binary");
    ScheduleRead read = ReadSchedule(PlistBytes(
        "{'Jobs': {'a': {'time': '*/5 * * * *'}, 'b': {'time': '0 2 * * *'},"
        " 'c': {'time': '*/5 * * * *'}, 'd': {'time': 5}, 'e': {}}}",
        format));
    ASSERT_TRUE(read.schedule) << read.reason();
    const Schedule& s = *read.schedule;
    const auto& jobs = s.jobs();
    ASSERT_EQ(jobs.size(), 5u);
    EXPECT_EQ(&s.CompiledTimeOf(jobs[0]), &s.CompiledTimeOf(jobs[2]));
    EXPECT_NE(&s.CompiledTimeOf(jobs[0]), &s.CompiledTimeOf(jobs[1]));
    EXPECT_EQ(s.CompiledTimeOf(jobs[1]), CompileTime("0 2 * * *"));
    EXPECT_EQ(s.TimeSpec(jobs[2]), "*/5 * * * *");
    // Without a time text: never due, and no text.
    for (size_t i : {3u, 4u}) {
      EXPECT_EQ(s.CompiledTimeOf(jobs[i]), CompileTime(std::nullopt));
      EXPECT_EQ(s.TimeSpec(jobs[i]), std::nullopt);
    }
  }
}

// What a schedule keeps between passes stays near what it holds: a job
// of a dense binary file is a few dozen bytes (its time a 4-byte index).
TEST(ScheduleTest, ABinaryScheduleKeepsLittleMoreThanItHolds) {
  ScheduleRead read = ReadSchedule(PlistBytes(kJobs, PlistFormat::kBinary));
  ASSERT_TRUE(read.schedule) << read.reason();
  ASSERT_EQ(read.schedule->jobs().size(), 1000u);
  // 28 bytes a job, three arguments of 8, and about 32 bytes of text.
  EXPECT_LE(read.schedule->HeapBytes(), 1000u * 88);
}

}  // namespace
}  // namespace sh
