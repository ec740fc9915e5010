// Malformed schedule files, one table: whatever the file holds, the pass
// neither crashes nor hangs, the good jobs of the file start, the bad ones
// are passed over or logged as the launcher's rules say, and the next pass
// is armed and reads the file afresh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SHAppDelegate.h"
#include "edition/support_folders.h"
#include "schedule/schedule_file.h"
#include "testing/binary_plist.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"

namespace sh {
namespace {

using namespace std::string_literals;
using Arguments = std::vector<std::string>;

// A schedule whose one job, "good", is due every minute.
std::string GoodSchedule() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
         "<dict><key>Jobs</key><dict><key>good</key><dict><key>time</key>"
         "<string>* * * * *</string><key>command</key><array><string>good"
         "</string></array></dict></dict></dict></plist>\n";
}

// A Python value: `Jobs` holding "good" (due, command ['good']) and the
// given further entries; `root_extra` adds root keys.
std::string PyJobs(const std::string& extra_jobs,
                   const std::string& root_extra = "") {
  return "{'Jobs': {'good': {'time': '* * * * *', 'command': ['good']}" +
         (extra_jobs.empty() ? "" : ", " + extra_jobs) + "}" +
         (root_extra.empty() ? "" : ", " + root_extra) + "}";
}

// A file: a Python value that plistlib writes, or bytes as they are.
struct Source {
  std::string python;
  PlistFormat format = PlistFormat::kXml;
  std::string bytes;
};

Source Python(std::string value, PlistFormat format = PlistFormat::kXml) {
  return {std::move(value), format, ""};
}

Source Bytes(std::string bytes) { return {"", PlistFormat::kXml, bytes}; }

struct Case {
  std::string name;
  Source file;
  std::vector<Arguments> starts;  // in any order
  std::vector<std::string>
      logs;  // in any order; <schedule> is its path, quoted
};

void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Has plistlib write every Python case in one run (python3 is slow to
// start) and stores the files' bytes in the cases.
void WritePythonCases(const TempDir& dir, std::vector<Case>* cases) {
  std::string program =
      "import plistlib, datetime, functools\n"
      "def w(path, fmt, value):\n"
      "    with open(path, 'wb') as f: plistlib.dump(value, f, fmt=fmt)\n";
  for (size_t i = 0; i < cases->size(); ++i) {
    const Source& file = (*cases)[i].file;
    if (file.python.empty()) continue;
    program += "w(r'" + dir.path() + "/case" + std::to_string(i) +
               "', plistlib." +
               (file.format == PlistFormat::kXml ? "FMT_XML" : "FMT_BINARY") +
               ", " + file.python + ")\n";
  }
  const std::string script = dir.WriteFile("cases.py", program);
  ASSERT_EQ(system(("python3 " + script).c_str()), 0);
  for (size_t i = 0; i < cases->size(); ++i) {
    Case& c = (*cases)[i];
    if (c.file.python.empty()) continue;
    c.file.bytes = ReadFileBytes(dir.path() + "/case" + std::to_string(i));
    ASSERT_FALSE(c.file.bytes.empty()) << c.name;
  }
}

std::string ErrorIn(const std::string& job, const std::string& reason) {
  return "error in job \"" + job + "\": " + reason;
}

const Arguments kGood = {"good"};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const auto bin = PlistFormat::kBinary;
  // --- Wrong kinds at the top
  cases.push_back(
      {"jobs_as_array",
       Python("{'Jobs': [{'time': '* * * * *', 'command': ['x']}]}"),
       {},
       {}});
  cases.push_back({"jobs_as_string", Python("{'Jobs': '* * * * *'}"), {}, {}});
  cases.push_back({"jobs_as_number", Python("{'Jobs': 42}", bin), {}, {}});
  cases.push_back({"root_is_array", Python("[{'Jobs': {}}]", bin), {}, {}});
  cases.push_back({"root_is_string",
                   Bytes("<?xml version=\"1.0\"?><plist><string>Jobs</string>"
                         "</plist>"),
                   {},
                   {}});
  cases.push_back({"empty_file", Bytes(""), {}, {}});
  // --- Job entries of every kind
  cases.push_back({"job_entries_of_every_kind",
                   Python(PyJobs("'s': 'x', 'n': 1, 'r': 1.5, 'b': True, "
                                 "'a': ['* * * * *'], 'd': b'\\x00', "
                                 "'t': datetime.datetime(2026,1,1)"),
                          bin),
                   {kGood},
                   {}});
  // --- time of the wrong kind is never due, silently
  cases.push_back(
      {"time_of_every_kind",
       Python(PyJobs("'n': {'time': 5, 'command': ['n']}, "
                     "'t': {'time': datetime."
                     "datetime(2026,1,1), 'command': ['t']}, "
                     "'d': {'time': b'* * * * *', 'command': ['d']}, "
                     "'a': {'time': ['* * * * *'], 'command': ['a']}, "
                     "'x': {'command': ['x']}")),
       {kGood},
       {}});
  cases.push_back({"time_with_too_few_fields",
                   Python(PyJobs("'few': {'time': '* *', 'command': ['few']}, "
                                 "'none': {'time': '', 'command': ['none']}")),
                   {kGood},
                   {}});
  // A NUL in `time` stays part of the weekday field: "*\0x" reads as
  // weekday 0 (a Sunday); the clock says Wednesday. Cut at the NUL, the
  // spec would be "* * * * *" and due.
  cases.push_back({"time_with_nul",
                   Python(PyJobs("'nul': {'time': '* * * * *\\x00x', "
                                 "'command': ['nul']}"),
                          bin),
                   {kGood},
                   {}});
  cases.push_back(
      {"time_very_long",
       Python(PyJobs("'long': {'time': '1,' * 50000 + '2 * * * *', "
                     "'command': ['long']}, 'wide': {'time': "
                     "'0-9223372036854775807 * * * 0-99999999999999999999/1',"
                     " 'command': ['wide']}")),
       {kGood, {"wide"}},
       {}});
  // --- command
  cases.push_back({"command_missing",
                   Python(PyJobs("'m': {'time': '* * * * *'}")),
                   {kGood},
                   {ErrorIn("m", "no command")}});
  cases.push_back({"command_as_string",
                   Python(PyJobs("'s': {'time': '* * * * *', 'command': 'x'}")),
                   {kGood},
                   {ErrorIn("s", "command is not an array of strings")}});
  cases.push_back(
      {"command_with_numbers",
       Python(PyJobs("'n': {'time': '* * * * *', 'command': ['a', 7]}"), bin),
       {kGood},
       {ErrorIn("n", "command item 1 is not a string")}});
  cases.push_back(
      {"command_nested_arrays",
       Python(PyJobs("'n': {'time': '* * * * *', 'command': [['a', ['b']]]}")),
       {kGood},
       {ErrorIn("n", "command item 0 is not a string")}});
  cases.push_back(
      {"command_empty_and_empty_strings",
       Python(PyJobs("'e': {'time': '* * * * *', 'command': []}, "
                     "'s': {'time': '* * * * *', 'command': ['', '']}")),
       {kGood, {}, {"", ""}},
       {}});
  cases.push_back(
      {"command_with_nul_ascii",
       Python(
           PyJobs("'n': {'time': '* * * * *', 'command': ['ok', 'a\\x00b']}"),
           bin),
       {kGood},
       {ErrorIn("n", "command item 1 holds a NUL byte")}});
  cases.push_back(
      {"command_with_nul_utf16",
       Python(PyJobs("'n': {'time': '* * * * *', 'command': ['\\u00e9\\x00']}"),
              bin),
       {kGood},
       {ErrorIn("n", "command item 0 holds a NUL byte")}});
  cases.push_back(
      {"command_with_trailing_nul",
       Python(PyJobs("'n': {'time': '* * * * *', 'command': ['rm\\x00']}"),
              bin),
       {kGood},
       {ErrorIn("n", "command item 0 holds a NUL byte")}});
  // XML cannot carry a NUL; one in the file makes it no property list.
  cases.push_back({"xml_with_nul_byte",
                   Bytes("<?xml version=\"1.0\"?><plist><dict><key>Jobs</key>"
                         "<dict><key>n</key><dict><key>time</key><string>"
                         "* * * * *</string><key>command</key><array><string>"
                         "a\0b</string></array></dict></dict></dict></plist>"s),
                   {},
                   {}});
  cases.push_back(
      {"command_key_with_nul_is_not_command",
       Python(PyJobs("'k': {'time': '* * * * *', 'command\\x00x': ['k']}"),
              bin),
       {kGood},
       {ErrorIn("k", "no command")}});
  cases.push_back({"job_key_with_nul",
                   Python(PyJobs("'a\\x00b': {'time': '* * * * *', "
                                 "'command': ['keyed']}"),
                          bin),
                   {kGood, {"keyed"}},
                   {}});
  cases.push_back(
      {"very_long_argument",
       Python(PyJobs("'l': {'time': '* * * * *', 'command': ['x' * 1000000]}"),
              bin),
       {kGood, {std::string(1000000, 'x')}},
       {}});
  cases.push_back(
      {"invalid_utf8_is_no_xml",
       Bytes("<?xml version=\"1.0\"?><plist><dict><key>Jobs</key><dict>"
             "<key>u</key><dict><key>time</key><string>* * * * *</string>"
             "<key>command</key><array><string>\xff\xfe\xc0</string></array>"
             "</dict></dict></dict></plist>"),
       {},
       {}});
  // XML text reaches the job as XML has it read: line ends as "\n", in
  // UTF-8 whatever the file's encoding.
  const std::string xml_job =
      "<plist><dict><key>Jobs</key><dict><key>u</key><dict><key>time</key>"
      "<string>* * * * *</string><key>command</key><array><string>a\r\nb\r"
      "</string><string>caf\xE9</string></array></dict></dict></dict>"
      "</plist>\r\n";
  cases.push_back(
      {"latin1_text_with_crlf",
       Bytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + xml_job),
       {{"a\nb\n", "caf\xC3\xA9"}},
       {}});
  std::string utf16 = "\xFF\xFE";
  for (char c : "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                    xml_job.substr(0, xml_job.find("caf")) + "caf") {
    utf16 += std::string{c, '\0'};
  }
  utf16 += std::string("\xE9\0", 2);
  for (char c : xml_job.substr(xml_job.find("caf") + 4)) {
    utf16 += std::string{c, '\0'};
  }
  cases.push_back(
      {"utf16_text_with_crlf", Bytes(utf16), {{"a\nb\n", "caf\xC3\xA9"}}, {}});
  // --- oci: shared by every job, so a bad one stops every due job
  const std::vector<Arguments> none;
  auto oci_case = [&](std::string name, std::string oci, PlistFormat format,
                      std::string reason) {
    cases.push_back(
        {name,
         Python(PyJobs("'other': {'time': '* * * * *', 'command': ['o']}",
                       "'oci': " + oci),
                format),
         none,
         {ErrorIn("good", reason), ErrorIn("other", reason)}});
  };
  oci_case("oci_as_array", "['A=1']", PlistFormat::kXml,
           "oci is not a dictionary of strings");
  oci_case("oci_non_string_value", "{'A': 1}", bin,
           "oci value of A is not a string");
  oci_case("oci_empty_name", "{'': 'x'}", PlistFormat::kXml,
           "oci has an empty name");
  oci_case("oci_name_with_equals", "{'A=B': 'x'}", PlistFormat::kXml,
           "oci name A=B holds '=' or a NUL byte");
  oci_case("oci_name_with_nul_ascii", "{'PATH\\x00X': '/bin'}", bin,
           "oci name PATH holds '=' or a NUL byte");
  // Unguarded, the parser aborts on reading this key.
  oci_case("oci_name_with_nul_utf16", "{'\\u00e9\\x00': 'x'}", bin,
           "oci name \u00e9 holds '=' or a NUL byte");
  oci_case("oci_value_with_nul", "{'A': 'x\\x00y'}", bin,
           "oci value of A holds a NUL byte");
  // --- Size and nesting
  cases.push_back(
      {"thousands_of_jobs",
       Python("{'Jobs': {('j%d' % i): ({'time': '* * * * *', 'command': "
              "['job']} if i % 2 else {'time': 7}) for i in range(4000)}}",
              bin),
       std::vector<Arguments>(2000, Arguments{"job"}),
       {}});
  cases.push_back({"deep_nesting_in_command",
                   Python(PyJobs("'d': {'time': '* * * * *', 'command': "
                                 "functools.reduce(lambda a, _: [a], "
                                 "range(400), 'x')}")),
                   {kGood},
                   {ErrorIn("d", "command item 0 is not a string")}});
  {
    std::string deep = "<?xml version=\"1.0\"?><plist><dict><key>Jobs</key>";
    // Half a million levels still fit under the file-size limit.
    for (int i = 0; i < 500000; ++i) deep += "<array>";
    for (int i = 0; i < 500000; ++i) deep += "</array>";
    deep += "</dict></plist>";
    // Beyond the reader's limit: refused, and said so.
    cases.push_back({"nesting_a_million_deep",
                     Bytes(deep),
                     {},
                     {"error in schedule file <schedule>: nested deeper than " +
                      std::to_string(kMaxScheduleDepth) + " levels"}});
  }
  {
    BinaryPlist b(
        1);  // each array refers twice to the next: 2^40 nodes expanded
    uint64_t inner = b.Ascii("x");
    for (int i = 0; i < 40; ++i) inner = b.Array({inner, inner});
    cases.push_back(
        {"binary_expanding_to_billions", Bytes(b.Build(inner)), {}, {}});
  }
  // --- Duplicate keys: the parser keeps the last entry under a key.
  cases.push_back(
      {"duplicate_keys",
       Bytes("<?xml version=\"1.0\"?><plist><dict><key>Jobs</key><dict>"
             "<key>e</key><dict><key>time</key><string>0 0 1 1 0</string>"
             "<key>time</key><string>* * * * *</string><key>command</key>"
             "<array><string>first</string></array><key>command</key><array>"
             "<string>second</string></array></dict>"
             "<key>d</key><dict><key>time</key><string>* * * * *</string>"
             "<key>command</key><array><string>replaced</string></array>"
             "</dict><key>d</key><dict><key>time</key><string>* * * * *"
             "</string><key>command</key><array><string>again</string>"
             "</array></dict></dict></dict></plist>"),
       {{"second"}, {"again"}},
       {}});
  // --- Damaged binary files
  {
    BinaryPlist b(1);
    uint64_t jobs_key = b.Ascii("Jobs");
    uint64_t good_key = b.Ascii("good");
    uint64_t time_key = b.Ascii("time");
    uint64_t spec = b.Ascii("* * * * *");
    uint64_t command_key = b.Ascii("command");
    uint64_t arg = b.Ascii("good");
    uint64_t args = b.Array({arg});
    uint64_t job = b.Dict({time_key, command_key}, {spec, args});
    uint64_t jobs = b.Dict({good_key}, {job});
    uint64_t root = b.Dict({jobs_key}, {jobs});
    const std::string good = b.Build(root);
    cases.push_back({"binary_undamaged", Bytes(good), {kGood}, {}});
    std::string bad_offset = good;
    bad_offset[good.size() - 32 - 1] = '\xF0';  // root's offset past the end
    cases.push_back({"binary_bad_offset", Bytes(bad_offset), {}, {}});
    cases.push_back({"binary_truncated_trailer",
                     Bytes(good.substr(0, good.size() - 7)),
                     {},
                     {}});
    BinaryPlist loop = b;  // the job's command array holds the root dict
    loop.Set(args, std::string("\xA1") + static_cast<char>(root));
    cases.push_back({"binary_reference_loop", Bytes(loop.Build(root)), {}, {}});
    BinaryPlist out_of_range = b;
    out_of_range.Set(args, std::string("\xA1\x7F"));
    cases.push_back({"binary_reference_out_of_range",
                     Bytes(out_of_range.Build(root)),
                     {},
                     {}});
  }
  cases.push_back({"byte_order_mark_before_xml",
                   Bytes("\xEF\xBB\xBF" + GoodSchedule()),
                   {kGood},
                   {}});
  cases.push_back({"xml_without_its_end",
                   Bytes(GoodSchedule().substr(0, GoodSchedule().size() / 2)),
                   {},
                   {}});
  return cases;
}

class BadScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.SetUtc(2026, 6, 10, 12, 0, 5);  // a Wednesday
    folder_ = CorvadaApplicationSupportFolder(&env_).value_or("");
    ASSERT_FALSE(folder_.empty());
    path_ = ScheduleFilePath(folder_);
  }

  // One pass; the delay it armed.
  // Each pass judges a minute of its own: a minute is judged only once.
  double Pass() {
    env_.now_micros += 60 * 1000000;
    env_.launches.clear();
    env_.log_lines.clear();
    const size_t before = loop_.delays.size();
    delegate_.loadSchedule();
    EXPECT_EQ(loop_.delays.size(), before + 1) << "next pass not armed";
    return loop_.delays.empty() ? 0 : loop_.delays.back();
  }

  TempDir dir_;
  FakeEnv env_{dir_.path()};
  RecordingRunLoop loop_{&env_};
  SHAppDelegate delegate_{&env_, &loop_};
  std::string folder_;
  std::string path_;
};

TEST_F(BadScheduleTest, EveryMalformedFileLeavesTheLoopGoing) {
  std::vector<Case> cases = Cases();
  EXPECT_GE(cases.size(), 30u);
  WritePythonCases(dir_, &cases);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path_, c.file.bytes);
    const double delay = Pass();
    EXPECT_GE(delay, 1.0);
    EXPECT_LE(delay, 61.0);

    std::vector<Arguments> started;
    for (const LaunchRequest& request : env_.launches) {
      started.push_back(request.arguments);
      EXPECT_FALSE(request.environment.has_value());
    }
    std::vector<Arguments> expected_starts = c.starts;
    std::sort(started.begin(), started.end());
    std::sort(expected_starts.begin(), expected_starts.end());
    EXPECT_EQ(started, expected_starts);
    std::vector<std::string> logs = env_.log_lines;
    std::vector<std::string> expected_logs = c.logs;
    for (std::string& line : expected_logs) {
      const size_t at = line.find("<schedule>");
      if (at != std::string::npos) line.replace(at, 10, "\"" + path_ + "\"");
    }
    // A file that holds no schedule is said, once, with why.
    const ScheduleRead read = ReadSchedule(c.file.bytes);
    if (!read.schedule && !read.refused()) {
      expected_logs.push_back("error in schedule file \"" + path_ + "\": " +
                              read.reason() + "; no job starts until it reads");
    }
    std::sort(logs.begin(), logs.end());
    std::sort(expected_logs.begin(), expected_logs.end());
    EXPECT_EQ(logs, expected_logs);

    // The armed pass reads the file afresh: repaired, its job starts.
    WriteBytes(path_, GoodSchedule());
    env_.now_micros += 60 * 1000000;
    env_.launches.clear();
    loop_.actions.back()();
    EXPECT_EQ(env_.launches.size(), 1u);
    if (!env_.launches.empty()) {
      EXPECT_EQ(env_.launches[0].arguments, kGood);
    }
  }
}

// A file caught while the host rewrites it: every prefix of a valid file,
// XML and binary, is either no schedule, said in one line (each prefix is
// another file), or a schedule of its own jobs.
TEST_F(BadScheduleTest, FileCaughtHalfWritten) {
  for (PlistFormat format : {PlistFormat::kXml, PlistFormat::kBinary}) {
    WritePlistWithPython(
        path_,
        "{'Jobs': {('j%d' % i): {'time': '* * * * *', 'command': ['j%d' % i,"
        " 'arg']} for i in range(6)}, 'oci': {'PATH': '/bin'}}",
        format);
    const std::string whole = ReadFileBytes(path_);
    ASSERT_FALSE(whole.empty());
    for (size_t length = 0; length < whole.size(); ++length) {
      WriteBytes(path_, whole.substr(0, length));
      Pass();
      ASSERT_EQ(env_.log_lines.size(), env_.launches.empty() ? 1u : 0u)
          << length;
      if (!env_.log_lines.empty()) {
        EXPECT_EQ(env_.log_lines[0].rfind("error in schedule file ", 0), 0u);
      }
      // Only a complete schedule (XML may lack its final line end) starts.
      EXPECT_TRUE(env_.launches.empty() || env_.launches.size() == 6u)
          << length;
      for (const LaunchRequest& request : env_.launches) {
        ASSERT_EQ(request.arguments.size(), 2u) << length;
        EXPECT_EQ(request.arguments[1], "arg");
        EXPECT_EQ(request.environment, std::vector<std::string>{"PATH=/bin"});
      }
    }
    WriteBytes(path_, whole);
    Pass();
    EXPECT_EQ(env_.launches.size(), 6u);
  }
}

TEST(ScheduleRefusalTest, RefusalsReachTheLogOncePerPass) {
  TempDir dir;
  FakeEnv env(dir.path());
  RecordingRunLoop loop(&env);
  SHAppDelegate delegate(&env, &loop);
  const std::string folder = CorvadaApplicationSupportFolder(&env).value_or("");
  const std::string path = ScheduleFilePath(folder);
  std::string deep;
  for (int i = 0; i <= kMaxScheduleDepth; ++i) deep += "<array>";
  for (int i = 0; i <= kMaxScheduleDepth; ++i) deep += "</array>";
  struct Case {
    const char* name;
    std::string bytes;  // empty: a sparse file past the size limit
    std::string reason;
    bool once = false;  // no schedule: said at the first pass only
  } cases[] = {
      {"depth", XmlPlist("<dict><key>x</key>" + deep + "</dict>"),
       "nested deeper than " + std::to_string(kMaxScheduleDepth) + " levels"},
      {"size", "",
       "larger than " + std::to_string(kMaxScheduleBytes) + " bytes (" +
           std::to_string(kMaxScheduleBytes + 1) + ")"},
      {"damaged_is_said_once", "bplist00 damaged",
       "a damaged binary property list; no job starts until it reads", true},
      {"not_a_property_list_is_said_once", "<plist><dict>",
       "not a property list: no element found at line 1, column 14; no job "
       "starts until it reads",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.WriteFile(path.substr(dir.path().size() + 1), c.bytes);
    if (c.bytes.empty()) {
      ASSERT_EQ(truncate(path.c_str(), kMaxScheduleBytes + 1), 0);
    }
    for (int pass = 0; pass < 2; ++pass) {
      env.log_lines.clear();
      delegate.loadSchedule();
      std::vector<std::string> expected;
      if (pass == 0 || !c.once) {
        expected.push_back("error in schedule file \"" + path +
                           "\": " + c.reason);
      }
      EXPECT_EQ(env.log_lines, expected);
    }
  }
}

}  // namespace
}  // namespace sh
