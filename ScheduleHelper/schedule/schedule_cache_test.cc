#include "schedule/schedule_cache.h"

#include <gtest/gtest.h>

#include "testing/plist_writer.h"
#include "testing/schedule_oracle.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

// Keys and arguments with references (XML) and UTF-16 (binary): texts that
// are not the file's bytes as they stand.
constexpr char kSchedule[] =
    "{'Jobs': {'a &amp; b': {'time': '30 2 * * 1-5', 'command': ['--x']},"
    "          'caf\\u00e9 \\u2603': {'time': '* * * * *',"
    "                                'command': ['--y', 'z\\u2603']},"
    "          'bad': {'time': 5, 'command': [1]}},"
    " 'oci': {'LANG': 'C', 'TZ': 'UTC'}}";
// The same length, one time text changed.
constexpr char kEdited[] =
    "{'Jobs': {'a &amp; b': {'time': '31 2 * * 1-5', 'command': ['--x']},"
    "          'caf\\u00e9 \\u2603': {'time': '* * * * *',"
    "                                'command': ['--y', 'z\\u2603']},"
    "          'bad': {'time': 5, 'command': [1]}},"
    " 'oci': {'LANG': 'C', 'TZ': 'UTC'}}";

std::string PlistBytes(const std::string& value, PlistFormat format) {
  TempDir dir;
  WritePlistWithPython(dir.path() + "/p", value, format);
  return ReadFileBytes(dir.path() + "/p");
}

std::string Describe(const ScheduleRead& read) {
  return read.schedule ? DescribeSchedule(*read.schedule) : "no schedule";
}
std::string Describe(const Schedule* schedule) {
  return schedule != nullptr ? DescribeSchedule(*schedule) : "no schedule";
}

TEST(BytesDigestTest, EveryByteAndTheSizeCount) {
  const std::string bytes(1000, 'x');
  const BytesDigest digest = DigestOf(bytes);
  EXPECT_EQ(DigestOf(std::string(1000, 'x')), digest);
  for (size_t at : {size_t{0}, size_t{499}, size_t{999}}) {
    std::string other = bytes;
    other[at] = 'y';
    EXPECT_NE(DigestOf(other), digest) << at;
  }
  EXPECT_NE(DigestOf(bytes + '\0'), digest);
  EXPECT_EQ(DigestOf("").size, 0u);
}

class ScheduleCacheTest : public ::testing::TestWithParam<PlistFormat> {};

// Each step reads bytes through the cache and gives the schedule back as a
// pass does; the answer must be a fresh read's every time.
TEST_P(ScheduleCacheTest, AnswersAsAFreshReadOfTheSameBytes) {
  const std::string first = PlistBytes(kSchedule, GetParam());
  const std::string edited = PlistBytes(kEdited, GetParam());
  ASSERT_EQ(first.size(), edited.size());
  ASSERT_NE(first, edited);
  const std::string other = PlistBytes("{'Jobs': {}}", GetParam());
  const std::string damaged = first.substr(0, first.size() - 8);
  struct Step {
    const std::string* bytes;
    bool reused;
    bool unchanged;  // the bytes of the step before
  };
  const Step steps[] =
      {
          {&first, false, false},
          {&first, true, true},
          {&first, true, true},
          {&edited, false, false},  // the same size is not the same file
          {&edited, true, true},
          {&other, false, false},
          {&first, false, false},
          {&damaged, false, false},
          {&damaged, false, true},  // no schedule is never kept, but known
          {&first, false, false},
          {&first, true, true},
      };
  ScheduleCache cache;
  int i = 0;
  std::shared_ptr<const Schedule> last;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    ScheduleFailure failure;
    std::shared_ptr<const Schedule> schedule =
        cache.Read(*step.bytes, &failure);
    EXPECT_EQ(cache.reused(), step.reused);
    EXPECT_EQ(cache.unchanged(), step.unchanged);
    const ScheduleRead fresh = ReadSchedule(*step.bytes);
    EXPECT_EQ(schedule != nullptr, fresh.schedule.has_value());
    if (!schedule) {
      EXPECT_EQ(failure.code, fresh.code());
    }
    EXPECT_EQ(Describe(schedule.get()), Describe(fresh));
    // A schedule kept is the very one the last pass judged.
    if (step.reused) {
      EXPECT_EQ(schedule, last);
    }
    EXPECT_EQ(cache.has_schedule(), schedule != nullptr);
    last = schedule;
  }
}

TEST_P(ScheduleCacheTest, NothingIsReusedAfterClear) {
  const std::string first = PlistBytes(kSchedule, GetParam());
  ScheduleCache cache;
  cache.Read(first, nullptr);
  cache.Clear();
  EXPECT_FALSE(cache.has_schedule());
  std::shared_ptr<const Schedule> read = cache.Read(first, nullptr);
  EXPECT_FALSE(cache.reused());
  EXPECT_FALSE(cache.unchanged());
  EXPECT_EQ(Describe(read.get()), Describe(ReadSchedule(first)));
}

INSTANTIATE_TEST_SUITE_P(Formats, ScheduleCacheTest,
                         ::testing::Values(PlistFormat::kXml,
                                           PlistFormat::kBinary));

}  // namespace
}  // namespace sh
