// The binary reader: UTF-16 and NUL bytes, commands read when asked,
// damaged files, and values shared by many references.
#include "schedule/plist/binary_reader.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "schedule/schedule_reader.h"
#include "testing/binary_plist.h"
#include "testing/schedule_oracle.h"

namespace sh {
namespace {

using namespace std::string_literals;
using Code = ScheduleCode;

// UTF-16 strings as libplist turns them into UTF-8, lone halves included.
TEST(BinaryReaderTest, Utf16IsReadAsLibplistReadsIt) {
  const std::u16string texts[] = {
      u"* * * * *",
      u"\u00e9\u4e2d",
      u"\U0001F600",
      u"a\xD800z",
      u"a\xDC00z",
      u"\xD800\xD800z",
      u"\xD83D"
      u"a\xDE00",
      u"\xDBFF\xDFFF",
      u"\xD800",
  };
  for (const std::u16string& text : texts) {
    BinaryPlist b;
    const uint64_t t = b.Utf16(text);
    const uint64_t job =
        b.Dict({b.Ascii("time"), b.Ascii("command")}, {t, b.Array({t})});
    const uint64_t jobs = b.Dict({b.Utf16(u"k" + text)}, {job});
    const std::string bytes = b.Build(b.Dict({b.Ascii("Jobs")}, {jobs}));
    std::optional<std::string> theirs = DescribeWithLibplist(bytes);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(Describe(bytes), *theirs);
  }
}

TEST(BinaryReaderTest, NulBytesStayInBinaryStrings) {
  BinaryPlist b;
  const uint64_t job =
      b.Dict({b.Ascii("time"), b.Ascii("command")},
             {b.Ascii("* * * * *\0x"s), b.Array({b.Utf16(u"a\0b"s)})});
  const uint64_t jobs = b.Dict({b.Ascii("k\0ey"s)}, {job});
  ScheduleRead read = ReadSchedule(b.Build(b.Dict({b.Ascii("Jobs")}, {jobs})));
  ASSERT_TRUE(read.schedule);
  const Job& j = read.schedule->jobs().at(0);
  EXPECT_EQ(read.schedule->Key(j), "k\0ey"s);
  EXPECT_EQ(read.schedule->TimeSpec(j), "* * * * *\0x"s);
  EXPECT_EQ(read.schedule->CommandReason(j), "command item 0 holds a NUL byte");
}

// A binary file's commands are read when asked, not with the file: the
// answers are those of a whole read, asked once or again, and a damaged
// object or a cycle inside a command still makes the file no schedule.
TEST(BinaryReaderTest, BinaryCommandsReadWhenAskedAnswerAsAWholeRead) {
  const struct {
    const char* key;
    CommandProblem problem;
    const char* reason;
    std::vector<std::string> arguments;
  } cases[] = {
      {"plain", CommandProblem::kNone, "", {"a", "\xC3\xA9"}},
      {"empty", CommandProblem::kNone, "", {}},
      {"missing", CommandProblem::kMissing, "no command", {}},
      {"no array",
       CommandProblem::kNotArray,
       "command is not an array of strings",
       {}},
      {"no text",
       CommandProblem::kItemNotText,
       "command item 1 is not a string",
       {}},
      {"nul",
       CommandProblem::kItemHasNul,
       "command item 2 holds a NUL byte",
       {}},
  };
  BinaryPlist b;
  const uint64_t time = b.Ascii("time"), command = b.Ascii("command");
  const uint64_t every_minute = b.Ascii("* * * * *");
  const uint64_t a = b.Ascii("a");
  const uint64_t commands[] = {b.Array({a, b.Utf16(u"\u00e9")}),
                               b.Array({}),
                               0,
                               a,
                               b.Array({a, b.Array({})}),
                               b.Array({a, a, b.Utf16(u"c\0"s)})};
  std::vector<uint64_t> keys, jobs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    keys.push_back(b.Ascii(cases[i].key));
    jobs.push_back(cases[i].problem == CommandProblem::kMissing
                       ? b.Dict({time}, {every_minute})
                       : b.Dict({time, command}, {every_minute, commands[i]}));
  }
  const uint64_t jobs_key = b.Ascii("Jobs");
  const uint64_t root = b.Dict({jobs_key}, {b.Dict(keys, jobs)});
  ScheduleRead read = ReadSchedule(b.Build(root));
  ASSERT_TRUE(read.schedule) << read.reason();
  const Schedule& schedule = *read.schedule;
  ASSERT_EQ(schedule.jobs().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].key);
    const Job& job = schedule.jobs()[i];
    EXPECT_EQ(schedule.Key(job), cases[i].key);
    for (int ask = 0; ask < 2; ++ask) {
      EXPECT_EQ(schedule.Problem(job), cases[i].problem);
      EXPECT_EQ(schedule.CommandReason(job), cases[i].reason);
      EXPECT_EQ(schedule.Arguments(job), cases[i].arguments);
    }
  }

  // The last command's item damaged, then made to hold its own command.
  const uint64_t last = commands[std::size(commands) - 1];
  b.Set(last, BinaryPlist::Marker(0xA, 1) + b.Refs({b.Add("\x70")}));
  EXPECT_EQ(Describe(b.Build(root)),
            "no schedule: a damaged binary property list");
  b.Set(last, BinaryPlist::Marker(0xA, 2) + b.Refs({a, last}));
  EXPECT_EQ(Describe(b.Build(root)),
            "no schedule: a binary property list that contains itself");
}

TEST(BinaryReaderTest, DamagedBinaryFilesAreNoSchedule) {
  BinaryPlist b(1);
  const uint64_t args = b.Reserve();
  const uint64_t job = b.Dict({b.Ascii("command")}, {args});
  const uint64_t root =
      b.Dict({b.Ascii("Jobs")}, {b.Dict({b.Ascii("j")}, {job})});
  struct Case {
    const char* name;
    std::string args;  // the bytes of the command array
    Code code;
  } cases[] = {
      {"cycle", "\xA1"s + static_cast<char>(root), Code::kMalformed},
      {"reference_out_of_range", "\xA1\x7F", Code::kMalformed},
      {"length_past_the_end", "\xAF\x10\x7F", Code::kDamaged},
      {"unknown_marker", "\x70", Code::kDamaged},
      {"key_not_a_string", "", Code::kMalformed},  // set below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryPlist damaged = b;
    if (std::string(c.name) == "key_not_a_string") {
      damaged.Set(args, "\xA0");
      damaged.Set(job,
                  "\xD1"s + static_cast<char>(args) + static_cast<char>(args));
    } else {
      damaged.Set(args, c.args);
    }
    ScheduleRead read = ReadSchedule(damaged.Build(root));
    EXPECT_FALSE(read.schedule);
    EXPECT_EQ(read.code(), c.code) << read.reason();
  }
  BinaryPlist whole = b;
  whole.Set(args, "\xA0");
  EXPECT_TRUE(ReadSchedule(whole.Build(root)).schedule);
}

// A value referenced many times is read once: files that would expand to
// billions of values read at their own size.
TEST(BinaryReaderTest, SharedReferencesCostTheirRealSize) {
  BinaryPlist b(4);
  uint64_t inner = b.Ascii("x");
  for (int i = 0; i < 40; ++i) inner = b.Array({inner, inner});
  std::vector<uint64_t> args(5000, b.Utf16(u"\u00e9"));
  const uint64_t job =
      b.Dict({b.Ascii("time"), b.Ascii("command"), b.Ascii("deep")},
             {b.Ascii("* * * * *"), b.Array(args), inner});
  std::vector<uint64_t> keys, values;
  for (int i = 0; i < 20000; ++i) {
    std::string key = "j";
    key += std::to_string(i);
    keys.push_back(b.Ascii(key));
    values.push_back(job);
  }
  const uint64_t root = b.Dict({b.Ascii("Jobs")}, {b.Dict(keys, values)});
  // Expanded, the arguments alone would be 100 million entries.
  ScheduleRead read = ReadSchedule(b.Build(root));
  ASSERT_TRUE(read.schedule) << read.reason();
  ASSERT_EQ(read.schedule->jobs().size(), 20000u);
  const std::vector<std::string> last =
      read.schedule->Arguments(read.schedule->jobs().back());
  EXPECT_EQ(last, std::vector<std::string>(5000, "\xC3\xA9"));
}

}  // namespace
}  // namespace sh
