#include "SHAppDelegate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/path.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"

namespace sh {
namespace {

ServerType NoEdition() { return 0; }

// Records, in order, what a pass asks of the platform.
class TracingEnv : public FakeEnv {
 public:
  using FakeEnv::FakeEnv;
  std::vector<std::string> events;

  Result<std::string> ApplicationSupportFolder() override {
    events.push_back("support");
    return FakeEnv::ApplicationSupportFolder();
  }
  Status ReadFile(const std::string& path, uint64_t max_bytes,
                  std::string* contents, FileInfo* info) override {
    events.push_back("read " + PathComponents(path).back());
    return FakeEnv::ReadFile(path, max_bytes, contents, info);
  }
  Status ReadFileInPieces(const std::string& path, uint64_t max_bytes,
                          const std::function<void(std::string_view)>& take,
                          FileInfo* info) override {
    events.push_back("read " + PathComponents(path).back());
    return FakeEnv::ReadFileInPieces(path, max_bytes, take, info);
  }
  int64_t NowMicros() override {
    events.push_back("clock");
    return FakeEnv::NowMicros();
  }
  Result<long> Launch(const LaunchRequest& request) override {
    events.push_back("launch " + (request.arguments.empty()
                                      ? std::string("-")
                                      : request.arguments[0]));
    return FakeEnv::Launch(request);
  }
  void Log(const std::string& message) override {
    events.push_back("log " + message);
    FakeEnv::Log(message);
  }
};

class PassTest : public ::testing::Test {
 protected:
  PassTest() { env_.SetUtc(2026, 12, 16, 10, 30, 45); }

  std::string SchedulePath() const {
    return dir_.path() + "/" + kProductFolder + "/schedule.plist";
  }
  void WriteSchedule(const std::string& value,
                     PlistFormat format = PlistFormat::kXml) {
    std::string folder = dir_.path() + "/" + kProductFolder;
    ASSERT_TRUE(env_.CreateFolders(folder, 0777));
    WritePlistWithPython(SchedulePath(), value, format);
  }
  std::string HostPath() const {
    return dir_.path() + "/Host.app/Contents/MacOS/Corvada Fundix for MySQL";
  }
  std::vector<std::string> FirstArguments() const {
    std::vector<std::string> firsts;
    for (const LaunchRequest& r : env_.launches) {
      firsts.push_back(r.arguments.empty() ? "-" : r.arguments[0]);
    }
    return firsts;
  }

  TempDir dir_;
  TracingEnv env_{dir_.path()};
  RecordingRunLoop loop_{&env_};
  SHAppDelegate delegate_{&env_, &loop_, MySqlEdition};
};

TEST_F(PassTest, CallsInOrderAndStartsDueJobsInTableOrder) {
  WriteSchedule(
      "{'Jobs': {'first': {'time': '30 10 * * *', 'command': ['one']},"
      "          'skipped': {'time': '31 10 * * *', 'command': ['never']},"
      "          'second': {'time': '* * * * *', 'command': ['two']}}}");
  delegate_.applicationDidFinishLaunching();
  // One "support" finds the folder of the schedule and its lock. The first
  // pass reads the schedule once, ahead of the lock, for the start line,
  // and judges that reading; the job records beside them are read once, at
  // the first pass.
  EXPECT_EQ(env_.events,
            (std::vector<std::string>{"support", "read schedule.plist",
                                      "read ScheduleHelper.state", "clock",
                                      "launch one", "launch two", "clock"}));
  ASSERT_EQ(loop_.delays.size(), 1u);
  EXPECT_EQ(loop_.delays[0], 16.0);  // 10:30:45 -> 10:31:01
  ASSERT_EQ(env_.launches.size(), 2u);
  EXPECT_EQ(env_.launches[0].path, HostPath());
  EXPECT_EQ(env_.launches[1].path, HostPath());
  EXPECT_TRUE(env_.log_lines.empty());
}

// The start line names the first pass's own reading: at start the schedule
// file is read once and its folder looked up once, and what is wrong with
// either is said once.
TEST(StartTest, TheFirstPassReadsTheScheduleOnce) {
  const struct {
    const char* name;
    const char* schedule;  // python, or raw bytes when `raw`
    bool raw;
    bool folder_is_file;  // a plain file where the data folder goes
    int reads;            // tries to read schedule.plist at start
    const char* verdict;  // in the start line
    size_t launches;
    size_t errors;  // lines at LOG_ERR
  } cases[] = {
      {"two jobs",
       "{'Jobs': {k: {'time': '* * * * *', 'command': [k]} for k in 'ab'}}",
       false, false, 1, "schedule: 2 jobs", 2, 0},
      {"cut short", "<?xml version=\"1.0\"?><plist><dict><key>Jo", true, false,
       1, "schedule: not read: ", 0, 1},
      {"missing", nullptr, false, false, 1, "schedule: none", 0, 0},
      // The lock's failure.
      {"no support folder", nullptr, false, true, 0, "no support folder", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TracingEnv env(dir.path());
    env.SetUtc(2026, 12, 16, 10, 30, 45);
    const std::string folder = dir.path() + "/" + kProductFolder;
    if (c.folder_is_file) {
      WriteFileBytes(dir.path() + "/home/.local/share", "x");
    } else {
      ASSERT_TRUE(env.CreateFolders(folder, 0755));
    }
    if (c.schedule != nullptr && c.raw) {
      WriteFileBytes(folder + "/schedule.plist", c.schedule, 0600);
    } else if (c.schedule != nullptr) {
      WritePlistWithPython(folder + "/schedule.plist", c.schedule,
                           PlistFormat::kXml);
    }
    RecordingRunLoop loop(&env);
    SHAppDelegate delegate(&env, &loop, MySqlEdition);
    delegate.applicationDidFinishLaunching();
    const auto count = [&](const std::string& event) {
      return std::count(env.events.begin(), env.events.end(), event);
    };
    EXPECT_EQ(count("read schedule.plist"), c.reads);
    EXPECT_EQ(count("support"), 1);
    ASSERT_FALSE(env.all_log_lines.empty());
    EXPECT_NE(env.all_log_lines[0].second.find(" started (pid "),
              std::string::npos);
    EXPECT_NE(env.all_log_lines[0].second.find(c.verdict), std::string::npos)
        << env.all_log_lines[0].second;
    EXPECT_EQ(env.launches.size(), c.launches);
    // Each line once: the start did not look for, nor read, anything twice.
    std::vector<std::string> lines = env.log_lines;
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end());
    EXPECT_EQ(env.log_lines.size(), c.errors);
    // The next pass reads it again, once.
    ASSERT_EQ(loop.actions.size(), 1u);
    loop.actions[0]();
    EXPECT_EQ(count("read schedule.plist"), c.reads == 0 ? 0 : c.reads + 1);
  }
}

TEST_F(PassTest, NoEditionLogsOnceAndEndsTheLoop) {
  SHAppDelegate delegate(&env_, &loop_, NoEdition);
  delegate.applicationDidFinishLaunching();
  EXPECT_EQ(env_.events,
            (std::vector<std::string>{"log error: unknown app type"}));
  EXPECT_TRUE(loop_.delays.empty());
  EXPECT_FALSE(env_.FileExists(dir_.path() + "/home/.local/share"));
}

TEST_F(PassTest, MissingFileStartsNothingAndStillArmsTheNextPass) {
  delegate_.loadSchedule();
  EXPECT_TRUE(env_.launches.empty());
  EXPECT_TRUE(env_.log_lines.empty());
  ASSERT_EQ(loop_.delays.size(), 1u);
  EXPECT_EQ(loop_.delays[0], 16.0);
  // The folders were made for the host to put its file in.
  EXPECT_TRUE(env_.FileExists(dir_.path() + "/" + kProductFolder));
}

TEST_F(PassTest, TimerRunsTheNextPassWhichSeesAnEdit) {
  WriteSchedule("{'Jobs': {'a': {'time': '31 10 * * *', 'command': ['a']}}}");
  delegate_.loadSchedule();
  EXPECT_TRUE(env_.launches.empty());
  WriteSchedule(
      "{'Jobs': {'a': {'time': '31 10 * * *', 'command': ['a']},"
      "          'b': {'time': '31 10 * * *', 'command': ['b']}}}");
  env_.SetUtc(2026, 12, 16, 10, 31, 1);
  ASSERT_EQ(loop_.actions.size(), 1u);
  loop_.actions[0]();  // the armed timer fires
  EXPECT_EQ(FirstArguments(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(loop_.delays.size(), 2u);
  EXPECT_EQ(loop_.delays[1], 60.0);
}

// Passes over an unchanged file answer as the first did, and an edit that
// keeps the file's size is still seen at the next pass.
TEST_F(PassTest, EveryPassJudgesTheBytesItRead) {
  for (PlistFormat format : {PlistFormat::kXml, PlistFormat::kBinary}) {
    SCOPED_TRACE(format == PlistFormat::kXml ? "xml" : "binary");
    SHAppDelegate delegate(&env_, &loop_, MySqlEdition);
    env_.launches.clear();
    WriteSchedule(
        "{'Jobs': {'a': {'time': '31 10 * * *', 'command': ['a']},"
        "          'b': {'time': '32 10 * * *', 'command': ['bbb']}},"
        " 'oci': {'X': '1'}}",
        format);
    const std::string before = ReadFileBytes(SchedulePath());
    env_.SetUtc(2026, 12, 16, 10, 31, 1);
    delegate.loadSchedule();
    env_.SetUtc(2026, 12, 16, 10, 32, 1);
    delegate.loadSchedule();
    WriteSchedule(
        "{'Jobs': {'a': {'time': '34 10 * * *', 'command': ['aaa']},"
        "          'b': {'time': '33 10 * * *', 'command': ['b']}},"
        " 'oci': {'X': '2'}}",
        format);
    ASSERT_EQ(ReadFileBytes(SchedulePath()).size(), before.size());
    env_.SetUtc(2026, 12, 16, 10, 33, 1);
    delegate.loadSchedule();
    env_.SetUtc(2026, 12, 16, 10, 34, 1);
    delegate.loadSchedule();
    EXPECT_EQ(FirstArguments(),
              (std::vector<std::string>{"a", "bbb", "b", "aaa"}));
    ASSERT_EQ(env_.launches.size(), 4u);
    EXPECT_EQ(env_.launches[1].environment,
              (std::optional<std::vector<std::string>>{{"X=1"}}));
    EXPECT_EQ(env_.launches[3].environment,
              (std::optional<std::vector<std::string>>{{"X=2"}}));
    // A file that went away takes its schedule with it.
    ASSERT_EQ(unlink(SchedulePath().c_str()), 0);
    env_.SetUtc(2026, 12, 16, 10, 35, 1);
    delegate.loadSchedule();
    EXPECT_EQ(env_.launches.size(), 4u);
  }
  EXPECT_TRUE(env_.log_lines.empty());
}

// The file is read once a pass while unchanged (twice when it changed):
// rewritten after that read, it counts from the next pass, whatever the
// kept schedule was.
TEST_F(PassTest, AFileRewrittenAfterThePassReadItCountsFromTheNext) {
  class RewritingEnv : public FakeEnv {
   public:
    using FakeEnv::FakeEnv;
    Status ReadFile(const std::string& path, uint64_t max_bytes,
                    std::string* contents, FileInfo* info) override {
      ++reads;
      Status read = FakeEnv::ReadFile(path, max_bytes, contents, info);
      if (rewrite) std::exchange(rewrite, nullptr)();
      return read;
    }
    Status ReadFileInPieces(const std::string& path, uint64_t max_bytes,
                            const std::function<void(std::string_view)>& take,
                            FileInfo* info) override {
      ++reads;
      Status read = FakeEnv::ReadFileInPieces(path, max_bytes, take, info);
      if (rewrite) std::exchange(rewrite, nullptr)();
      return read;
    }
    std::function<void()> rewrite;
    int reads = 0;
  };
  RewritingEnv env(dir_.path());
  env.SetUtc(2026, 12, 16, 10, 31, 1);
  SHAppDelegate delegate(&env, &loop_, MySqlEdition);
  WriteSchedule(
      "{'Jobs': {'a': {'time': '* * * * *', 'command': ['old']},"
      "          'b': {'time': '0 0 1 1 *', 'command': ['never']}}}");
  delegate.loadSchedule();
  env.rewrite = [this] {
    WriteSchedule(
        "{'Jobs': {'a': {'time': '0 0 1 1 *', 'command': ['stale']},"
        "          'b': {'time': '* * * * *', 'command': ['new']}}}");
  };
  env.SetUtc(2026, 12, 16, 10, 32, 1);
  env.reads = 0;
  delegate.loadSchedule();
  EXPECT_FALSE(env.rewrite);
  EXPECT_EQ(env.reads, 1);  // one read a pass, the file unchanged
  env.SetUtc(2026, 12, 16, 10, 33, 1);
  env.reads = 0;
  delegate.loadSchedule();
  EXPECT_EQ(env.reads, 2);  // changed: digested, then read whole
  ASSERT_EQ(env.launches.size(), 3u);
  EXPECT_EQ(env.launches[0].arguments, std::vector<std::string>{"old"});
  EXPECT_EQ(env.launches[1].arguments, std::vector<std::string>{"old"});
  EXPECT_EQ(env.launches[2].arguments, std::vector<std::string>{"new"});
  EXPECT_TRUE(env.log_lines.empty());
}

TEST_F(PassTest, SlowPassJudgesAllJobsAgainstItsOwnMinute) {
  std::string jobs;
  for (int i = 0; i < 5; ++i) {
    jobs += "'j" + std::to_string(i) +
            "': {'time': '30 10 * * *', 'command': ['j" + std::to_string(i) +
            "']},";
  }
  WriteSchedule("{'Jobs': {" + jobs + "}}");
  env_.SetUtc(2026, 12, 16, 10, 30, 58);
  env_.advance_per_read_micros = 5'000'000;  // each clock read is 5 s later
  delegate_.loadSchedule();
  EXPECT_EQ(env_.launches.size(), 5u);
  ASSERT_EQ(loop_.delays.size(), 1u);
  EXPECT_EQ(loop_.delays[0], 1.0);  // overran into 10:31
}

TEST_F(PassTest, WrongKindsAreSkippedQuietlyAndGoodJobsStillStart) {
  WriteSchedule(
      "{'Jobs': {'text': 'x', 'number': 5, 'time_number': {'time': 5,"
      " 'command': ['n']}, 'no_time': {'command': ['t']},"
      " 'good': {'time': '* * * * *', 'command': ['good']}}}");
  delegate_.loadSchedule();
  EXPECT_EQ(FirstArguments(), (std::vector<std::string>{"good"}));
  EXPECT_TRUE(env_.log_lines.empty());

  WriteSchedule("{'Jobs': ['* * * * *'], 'oci': {}}");
  delegate_.loadSchedule();
  EXPECT_EQ(env_.launches.size(), 1u);
  EXPECT_TRUE(env_.log_lines.empty());
  EXPECT_EQ(loop_.delays.size(), 2u);
}

TEST_F(PassTest, ArgumentsAndEnvironmentReachTheLauncherVerbatim) {
  WriteSchedule(
      "{'Jobs': {'a': {'time': '* * * * *',"
      "  'command': ['with blank', '\"quoted\"', '$(rm -rf /); `x` | y', '']},"
      "  'b': {'time': '* * * * *', 'command': []}},"
      " 'oci': {'PATH': '/bin', 'EMPTY': ''}}",
      PlistFormat::kBinary);
  delegate_.loadSchedule();
  ASSERT_EQ(env_.launches.size(), 2u);
  EXPECT_EQ(env_.launches[0].arguments,
            (std::vector<std::string>{"with blank", "\"quoted\"",
                                      "$(rm -rf /); `x` | y", ""}));
  EXPECT_TRUE(env_.launches[1].arguments.empty());
  ASSERT_TRUE(env_.launches[0].environment.has_value());
  std::vector<std::string> environment = *env_.launches[0].environment;
  std::sort(environment.begin(), environment.end());
  EXPECT_EQ(environment, (std::vector<std::string>{"EMPTY=", "PATH=/bin"}));
}

TEST_F(PassTest, EnvironmentIsInheritedWithoutOciAndEmptyWithAnEmptyOne) {
  WriteSchedule("{'Jobs': {'a': {'time': '* * * * *', 'command': ['a']}}}");
  delegate_.loadSchedule();
  WriteSchedule(
      "{'Jobs': {'a': {'time': '* * * * *', 'command': ['a']}}, 'oci': {}}");
  env_.now_micros += 60 * 1000000;
  delegate_.loadSchedule();
  ASSERT_EQ(env_.launches.size(), 2u);
  EXPECT_FALSE(env_.launches[0].environment.has_value());
  ASSERT_TRUE(env_.launches[1].environment.has_value());
  EXPECT_TRUE(env_.launches[1].environment->empty());
}

struct BadJobCase {
  const char* name;
  const char* job_and_oci;  // Python text inside the root dictionary
  const char* line;
};

TEST_F(PassTest, JobsThatCannotStartAreLoggedAndTheOthersGoOn) {
  const BadJobCase cases[] = {
      {"no command", "'Jobs': {'bad': {'time': '* * * * *'}}",
       "error in job \"bad\": no command"},
      {"command text", "'Jobs': {'bad': {'time': '* * * * *', 'command': 'x'}}",
       "error in job \"bad\": command is not an array of strings"},
      {"command number",
       "'Jobs': {'bad': {'time': '* * * * *', 'command': ['a', 5]}}",
       "error in job \"bad\": command item 1 is not a string"},
      {"nested array",
       "'Jobs': {'bad': {'time': '* * * * *', 'command': [['a']]}}",
       "error in job \"bad\": command item 0 is not a string"},
      // Non-ASCII text is stored as UTF-16, which keeps the NUL visible.
      {"NUL in argument",
       "'Jobs': {'bad': {'time': '* * * * *', 'command': ['\\xe9\\x00b']}}",
       "error in job \"bad\": command item 0 holds a NUL byte"},
      {"oci not a dictionary",
       "'Jobs': {'bad': {'time': '* * * * *', 'command': []}}, 'oci': ['A=1']",
       "error in job \"bad\": oci is not a dictionary of strings"},
      {"oci value not a string",
       "'Jobs': {'bad': {'time': '* * * * *', 'command': []}}, 'oci': {'A': 1}",
       "error in job \"bad\": oci value of A is not a string"},
      {"oci name with =",
       "'Jobs': {'bad': {'time': '* * * * *', 'command': []}},"
       " 'oci': {'A=B': '1'}",
       "error in job \"bad\": oci name A=B holds '=' or a NUL byte"},
      {"oci empty name",
       "'Jobs': {'bad': {'time': '* * * * *', 'command': []}}, 'oci': {'': "
       "'1'}",
       "error in job \"bad\": oci has an empty name"},
      {"oci value with NUL",
       "'Jobs': {'bad': {'time': '* * * * *', 'command': []}},"
       " 'oci': {'A': '\\xe9\\x00y'}",
       "error in job \"bad\": oci value of A holds a NUL byte"},
  };
  for (const BadJobCase& c : cases) {
    SCOPED_TRACE(c.name);
    env_.log_lines.clear();
    env_.launches.clear();
    WriteSchedule(std::string("{") + c.job_and_oci + "}", PlistFormat::kBinary);
    env_.now_micros += 60 * 1000000;
    delegate_.loadSchedule();
    EXPECT_TRUE(env_.launches.empty());
    EXPECT_EQ(env_.log_lines, std::vector<std::string>{c.line});
  }
  EXPECT_EQ(loop_.delays.size(), std::size(cases));
}

TEST_F(PassTest, FailedLaunchIsLoggedAndTheNextJobStillStarts) {
  WriteSchedule(
      "{'Jobs': {'a': {'time': '* * * * *', 'command': ['a']},"
      "          'b': {'time': '* * * * *', 'command': ['b']}}}");
  env_.launch_error = "No such file or directory";
  delegate_.loadSchedule();
  EXPECT_EQ(env_.log_lines,
            (std::vector<std::string>{
                "error in job \"a\": cannot start \"" + HostPath() +
                    "\": No such file or directory",
                "error in job \"b\": cannot start \"" + HostPath() +
                    "\": No such file or directory"}));
  EXPECT_EQ(loop_.delays.size(), 1u);
}

}  // namespace
}  // namespace sh
