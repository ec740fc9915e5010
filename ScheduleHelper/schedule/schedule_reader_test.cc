#include "schedule/schedule_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>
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

std::string Xml(const std::string& root_value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" +
         root_value + "</plist>\n";
}

// A schedule of one job "j" whose time is `time_xml` (a value element).
std::string OneJob(const std::string& time_xml,
                   const std::string& command_xml = "<array/>") {
  return Xml("<dict><key>Jobs</key><dict><key>j</key><dict><key>time</key>" +
             time_xml + "<key>command</key>" + command_xml +
             "</dict></dict></dict>");
}

std::string Describe(const std::string& bytes) {
  ScheduleRead read = ReadSchedule(bytes);
  return read.schedule ? DescribeSchedule(*read.schedule)
                       : "no schedule: " + read.reason();
}

// XML as libplist reads it, case by case, with the reader's own result.
// Line ends are read as XML has them read, which libplist does not.
TEST(ScheduleReaderTest, XmlTextIsReadAsLibplistReadsIt) {
  struct Case {
    const char* name;
    std::string time;      // the time element
    std::string expected;  // the time as read
    bool as_libplist = true;
  } cases[] = {
      {"entities", "<string>&lt;&amp;&gt;&quot;&apos;</string>", "<&>\"'"},
      {"character_references", "<string>&#42; &#x2a; &#233;</string>",
       "* * \xC3\xA9"},
      {"cdata", "<string><![CDATA[* <b> &amp;]]></string>", "* <b> &amp;"},
      {"comment_inside", "<string>* *<!-- x --> *</string>", "* * *"},
      {"empty_element", "<string/>", ""},
      {"empty_pair", "<string></string>", ""},
      {"whitespace_kept", "<string>  * *\t*\n* *  </string>",
       "  * *\t*\n* *  "},
      {"line_ends_read_as_newlines", "<string>* *\r\n*\r* *\n</string>",
       "* *\n*\n* *\n", false},
      {"carriage_return_as_reference", "<string>* *&#13;\n* * *</string>",
       "* *\r\n* * *"},
      {"non_ascii_utf8", "<string>\xC3\xA9 *</string>", "\xC3\xA9 *"},
      // Tokens many pieces long, then text that a span may hold again.
      {"long_comment_inside",
       "<string>*<!--" + std::string(100000, 'x') + "-->*\r\n" +
           std::string(30000, ' ') + "</string>",
       "**\n" + std::string(30000, ' '), false},
      {"long_cdata",
       "<string><![CDATA[" + std::string(100000, '<') + "]]>*</string>",
       std::string(100000, '<') + "*"},
      // Long, with a reference inside.
      {"long_with_a_reference",
       "<string>" + std::string(20000, '*') + "&amp;" +
           std::string(20000, ' ') + "</string>",
       std::string(20000, '*') + "&" + std::string(20000, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = OneJob(c.time);
    ScheduleRead read = ReadSchedule(bytes);
    ASSERT_TRUE(read.schedule) << read.reason();
    ASSERT_EQ(read.schedule->jobs().size(), 1u);
    EXPECT_EQ(read.schedule->TimeSpec(read.schedule->jobs()[0]), c.expected);
    std::optional<std::string> theirs = DescribeWithLibplist(bytes);
    if (c.as_libplist) {
      ASSERT_TRUE(theirs);
      EXPECT_EQ(DescribeSchedule(*read.schedule), *theirs);
    }
  }
}

TEST(ScheduleReaderTest, ValuesOfEveryKindAndNestedContainersAreSkipped) {
  const std::string bytes = Xml(
      "<dict><key>x</key><array><dict><key>Jobs</key><string/></dict>"
      "<integer>-5</integer><real>1.5</real><date>2026-01-01T00:00:00Z</date>"
      "<data>AAEC</data><true/><false/></array>"
      "<key>Jobs</key><dict><key>j</key><dict><key>n</key><dict><key>time"
      "</key><string>nested</string></dict><key>time</key><string>* * * * *"
      "</string><key>command</key><array><string>a</string></array></dict>"
      "</dict></dict>");
  const std::string expected =
      "jobs\njob \"j\" time \"* * * * *\" command [\"a\"]\n"
      "environment inherited\n";
  EXPECT_EQ(Describe(bytes), expected);
  EXPECT_EQ(DescribeWithLibplist(bytes), expected);
}

TEST(ScheduleReaderTest, WhatIsNoScheduleInXml) {
  const std::string good = OneJob("<string>* * * * *</string>");
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Code> code;  // nullopt: a schedule
  } cases[] = {
      {"byte_order_mark", "\xEF\xBB\xBF" + good, std::nullopt},
      // XML's own rule; libplist passes such bytes on as they are.
      {"bytes_beyond_utf8", OneJob("<string>\xFF\xFE *</string>"),
       Code::kNotAPlist},
      {"comment_after_the_end", good + "<!-- x -->\n", std::nullopt},
      // Stricter than libplist, which reads past junk after a container.
      {"text_after_the_end", good + "junk", Code::kNotAPlist},
      {"text_between_values", Xml("<dict>x<key>a</key><true/></dict>"),
       Code::kNotAPlist},
      {"processing_instruction", Xml("<?x y?><dict/>"), Code::kNotAPlist},
      {"no_end", good.substr(0, good.find("</plist>")), Code::kNotAPlist},
      {"root_array", Xml("<array/>"), Code::kRootNotDictionary},
      {"no_plist_element", "<dict></dict>", Code::kNotAPlist},
      {"two_root_values", Xml("<dict/><dict/>"), Code::kNotAPlist},
      {"unknown_element", OneJob("<time>1</time>"), Code::kNotAPlist},
      {"key_without_value", Xml("<dict><key>Jobs</key></dict>"),
       Code::kNotAPlist},
      {"entity_declared",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"x\">]>"
       "<plist><dict><key>&a;</key><string/></dict></plist>",
       Code::kNotAPlist},
      {"nul_byte", OneJob("<string>*\0*</string>"s), Code::kNotAPlist},
      {"empty", "", Code::kNotAPlist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduleRead read = ReadSchedule(c.bytes);
    EXPECT_EQ(read.schedule.has_value(), !c.code) << read.reason();
    if (c.code) {
      EXPECT_EQ(read.code(), *c.code) << read.reason();
    }
  }
}

TEST(ScheduleReaderTest, DuplicateKeysKeepTheLastValueInTheFirstPlace) {
  const std::string xml =
      Xml("<dict><key>Jobs</key><dict>"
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

// UTF-16 strings as libplist turns them into UTF-8, lone halves included.
TEST(ScheduleReaderTest, Utf16IsReadAsLibplistReadsIt) {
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

TEST(ScheduleReaderTest, NulBytesStayInBinaryStrings) {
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
TEST(ScheduleReaderTest, BinaryCommandsReadWhenAskedAnswerAsAWholeRead) {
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

TEST(ScheduleReaderTest, DamagedBinaryFilesAreNoSchedule) {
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
TEST(ScheduleReaderTest, SharedReferencesCostTheirRealSize) {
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
      {"size", Xml("<dict/>" + std::string(small.bytes, ' ')), Code::kTooLarge,
       "larger than 4000 bytes"},
      {"depth_xml", Xml(deep_xml), Code::kTooDeep,
       "nested deeper than 8 levels"},
      {"depth_binary", deep.Build(deep.Dict({deep.Ascii("x")}, {chain})),
       Code::kTooDeep, "nested deeper than 8 levels"},
      {"values_xml", Xml(values_xml), Code::kTooManyValues,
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
