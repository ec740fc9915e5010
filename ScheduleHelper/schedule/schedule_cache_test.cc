#include "schedule/schedule_cache.h"

#include <gtest/gtest.h>

#include "testing/plist_writer.h"
#include "testing/schedule_oracle.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

// Keys and arguments with references (XML) and UTF-16 (binary) are texts
// the schedule holds apart from the file's bytes; the environment and the
// binary file's commands are read from the bytes when asked.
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

TEST(BytesDigestTest, PiecesDigestAsTheWhole) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>(i * 31));
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, bytes.size()}) {
    PieceDigest digest;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      digest.Add(std::string_view(bytes).substr(at, piece));
    }
    EXPECT_EQ(digest.Finish(), DigestOf(bytes)) << piece;
  }
  EXPECT_EQ(PieceDigest().Finish(), DigestOf(""));
}

// The times of a schedule read whole, compiled.
std::vector<CompiledTime> TimesOf(const Schedule& schedule) {
  std::vector<CompiledTime> times;
  for (const ScheduleJob& job : schedule.jobs()) {
    times.push_back(CompileTime(schedule.TimeSpec(job)));
  }
  return times;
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
  };
  const Step steps[] = {
      {&first, false},   {&first, true},    {&first, true},
      {&edited, false},  // the same size is not the same file
      {&edited, true},   {&other, false},   {&first, false},
      {&damaged, false}, {&damaged, false},  // no schedule is never kept
      {&first, false},   {&first, true},
  };
  ScheduleCache cache;
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    ScheduleRead read = cache.Read(*step.bytes);
    EXPECT_EQ(cache.reused(), step.reused);
    EXPECT_EQ(read.status, ReadSchedule(*step.bytes).status);
    EXPECT_EQ(Describe(read), Describe(ReadSchedule(*step.bytes)));
    if (read.schedule) {
      const std::vector<CompiledTime> times = TimesOf(*read.schedule);
      EXPECT_EQ(cache.times(), times);
      cache.Keep(std::move(*read.schedule));
      // Kept without the bytes, the tables still judge: their times stay.
      const Schedule* tables = cache.TablesFor(DigestOf(*step.bytes));
      ASSERT_NE(tables, nullptr);
      EXPECT_EQ(tables->jobs().size(), times.size());
      EXPECT_EQ(cache.times(), times);
    } else {
      EXPECT_TRUE(cache.times().empty());
    }
    EXPECT_EQ(cache.TablesFor(DigestOf(*step.bytes + " ")), nullptr);
  }
}

TEST_P(ScheduleCacheTest, NothingIsReusedAfterClearOrAForeignSchedule) {
  const std::string first = PlistBytes(kSchedule, GetParam());
  ScheduleCache cache;
  ScheduleRead read = cache.Read(first);
  cache.Keep(std::move(*read.schedule));
  cache.Clear();
  EXPECT_TRUE(cache.times().empty());
  read = cache.Read(first);
  EXPECT_FALSE(cache.reused());
  // A schedule of other bytes than the last read's is not kept for them.
  ScheduleRead foreign = ReadSchedule(PlistBytes("{'Jobs': {}}", GetParam()));
  cache.Keep(std::move(*foreign.schedule));
  read = cache.Read(first);
  EXPECT_FALSE(cache.reused());
  EXPECT_EQ(Describe(read), Describe(ReadSchedule(first)));
}

// Many jobs repeating a few texts, and texts of one size that differ only
// inside: each job gets its own text's compiled time.
TEST_P(ScheduleCacheTest, EachJobGetsTheTimeOfItsOwnText) {
  std::string value = "{'Jobs': {";
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    std::string text = std::to_string(i % 7) + " " + std::to_string(i % 13) +
                       " * * " + std::to_string(i % 5);
    if (i % 11 == 0) text = std::to_string(10 + i % 50) + " 1 * * *";
    texts.push_back(text);
    value += "'job" + std::to_string(1000 + i) + "': {'time': '" + text +
             "', 'command': ['x']}, ";
  }
  value += "'zz': {'command': ['x']}}}";
  texts.push_back("");
  ScheduleCache cache;
  ScheduleRead read = cache.Read(PlistBytes(value, GetParam()));
  ASSERT_TRUE(read.schedule.has_value());
  ASSERT_EQ(cache.times().size(), texts.size());
  for (size_t i = 0; i + 1 < texts.size(); ++i) {
    EXPECT_EQ(cache.times()[i], CompileTime(texts[i])) << texts[i];
  }
  EXPECT_EQ(cache.times().back(), CompileTime(std::nullopt));
}

INSTANTIATE_TEST_SUITE_P(Formats, ScheduleCacheTest,
                         ::testing::Values(PlistFormat::kXml,
                                           PlistFormat::kBinary));

}  // namespace
}  // namespace sh
