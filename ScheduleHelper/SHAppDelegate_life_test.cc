// What the helper says of itself and of its schedule file: its start and
// stop, and a file that does not read said once, and once when it reads
// again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "SHAppDelegate.h"
#include "helper_life.h"
#include "platform/instance_lock.h"
#include "platform/log.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"
#include "testing/scoped_env.h"

namespace sh {
namespace {

using namespace std::string_literals;

ServerType MySqlEdition() { return 1; }

constexpr int64_t kMinute = 60 * 1000000LL;

// A schedule of one job "j" due every minute, whose argument is `text` as
// it stands in the file.
std::string XmlSchedule(const std::string& encoding, const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"" + encoding +
         "\"?>\n<plist version=\"1.0\"><dict><key>Jobs</key><dict><key>j"
         "</key><dict><key>time</key><string>* * * * *</string><key>command"
         "</key><array><string>" +
         text + "</string></array></dict></dict></dict></plist>\n";
}

class LifeTest : public ::testing::Test {
 protected:
  LifeTest() {
    env_.SetUtc(2026, 12, 16, 10, 30, 45);
    staged_ = StageHost(&env_, MySqlEdition());
    delegate_.setVersion("9.8.7");
  }
  // One pass a minute, as the timer would run them.
  void Pass() {
    delegate_.loadSchedule();
    env_.Advance(kMinute);
  }
  void Write(const std::string& bytes) {
    WriteFileBytes(staged_.schedule_path, bytes, 0644);
  }
  // The lines logged since the last call, at every priority.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const auto& [priority, line] : env_.all_log_lines) {
      if (line.find("started job") == std::string::npos) lines.push_back(line);
    }
    env_.all_log_lines.clear();
    return lines;
  }
  std::string Quoted() const { return QuoteForLog(staged_.schedule_path); }

  TempDir dir_;
  FakeEnv env_{dir_.path()};
  StagedHost staged_;
  RecordingRunLoop loop_{&env_};
  SHAppDelegate delegate_{&env_, &loop_, MySqlEdition};
};

// Each way a file fails to read is said once, with where for XML; the same
// file again says nothing, and the file mended says so once.
TEST_F(LifeTest, AFileThatDoesNotReadIsSaidOnceAndOnceWhenItReadsAgain) {
  const std::string good = XmlSchedule("UTF-8", "a");
  const std::string binary =
      "bplist00\xD1\x01\x02TJobs\xD0\x08\x0B\x10\x00\x00\x00\x00\x00\x00\x01"
      "\x01\x00\x00\x00\x00\x00\x00\x00\x03"s;
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"cut_short", good.substr(0, good.size() / 2),
       "not a property list: no element found at line 2, column "},
      {"not_a_plist", "hello\n",
       "not a property list: syntax error at line 1, column 1"},
      {"an_encoding_nobody_reads", XmlSchedule("KOI8-X", "a"),
       "not a property list: unknown encoding at line 1, column 31"},
      {"binary_cut_short", binary.substr(0, 20),
       "a damaged binary property list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(good);
    Pass();
    Lines();
    Write(c.bytes);
    Pass();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(
                  "error in schedule file " + Quoted() + ": " + c.reason, 0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("; no job starts until it reads"),
              std::string::npos);
    EXPECT_EQ(env_.log_lines.back(), lines[0]);  // at LOG_ERR
    const size_t launches = env_.launches.size();
    Pass();
    Pass();
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(env_.launches.size(), launches);
    Write(good);
    Pass();
    EXPECT_EQ(Lines(), std::vector<std::string>{"schedule file " + Quoted() +
                                                " reads again: 1 job"});
    EXPECT_EQ(env_.launches.size(), launches + 1);
    Pass();
    EXPECT_TRUE(Lines().empty());
  }
}

// Said again when the reason changes or the file was gone meanwhile.
TEST_F(LifeTest, AnotherFailureOrAFileBackIsSaidAgain) {
  const std::string good = XmlSchedule("UTF-8", "a");
  Write(good.substr(0, 40));
  Pass();
  EXPECT_EQ(Lines().size(), 1u);
  Write(good.substr(0, 60));
  Pass();
  EXPECT_EQ(Lines().size(), 1u);
  ASSERT_EQ(unlink(staged_.schedule_path.c_str()), 0);
  Pass();
  EXPECT_TRUE(Lines().empty());  // nothing scheduled is no failure
  Write(good.substr(0, 60));
  Pass();
  EXPECT_EQ(Lines().size(), 1u);
}

// The single-byte encodings Python reads are read: the job gets its text in
// UTF-8.
TEST_F(LifeTest, SchedulesInKoi8RAndOthersRead) {
  const struct {
    const char* encoding;
    std::string text;
  } cases[] = {
      {"KOI8-R", "\xD0\xD2\xC9\xD7\xC5\xD4"},
      {"windows-1251", "\xEF\xF0\xE8\xE2\xE5\xF2"},
      {"ISO-8859-5", "\xDF\xE0\xD8\xD2\xD5\xE2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    Write(XmlSchedule(c.encoding, c.text));
    env_.launches.clear();
    Pass();
    EXPECT_TRUE(Lines().empty());
    ASSERT_EQ(env_.launches.size(), 1u);
    EXPECT_EQ(env_.launches[0].arguments,
              std::vector<std::string>{"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0"
                                       "\xB5\xD1\x82"});  // привет
  }
}

// The start line names the zone that /etc/localtime links to (here a link
// of the test's own), the locale and the schedule; the record beside the
// lock keeps it, and the stop line with the jobs left running after it.
TEST(LifeLinesTest, StartAndStopLinesAreLoggedAndKept) {
  TempDir dir;
  const std::string zone_link = dir.path() + "/localtime";
  ASSERT_EQ(
      symlink("../usr/share/zoneinfo/Pacific/Auckland", zone_link.c_str()), 0);
  PosixEnv::Options options = StagedLayoutOptions(dir.path());
  options.zone_path = zone_link;
  FakeEnv env(options);
  env.SetUtc(2026, 12, 16, 10, 30, 45);
  ScopedEnvVar tz("TZ", std::nullopt);
  ScopedEnvVar all("LC_ALL", std::nullopt);
  ScopedEnvVar time("LC_TIME", std::nullopt);
  ScopedEnvVar lang("LANG", "de_DE.UTF-8");
  const StagedHost staged = StageHost(&env, MySqlEdition());
  WritePlistWithPython(staged.schedule_path,
                       "{'Jobs': {k: {'time': '* * * * *', 'command': [k]} "
                       "for k in 'abcdefg'}}",
                       PlistFormat::kBinary);
  RecordingRunLoop loop(&env);
  SHAppDelegate delegate(&env, &loop, MySqlEdition);
  delegate.setVersion("9.8.7");
  delegate.applicationDidFinishLaunching();
  const std::string pid = std::to_string(OwnProcessId());
  const std::string start =
      "ScheduleHelper 9.8.7 started (pid " + pid + "): support folder " +
      QuoteForLog(staged.support_folder) + ", zone \"Pacific/Auckland\" (" +
      zone_link + "), LC_TIME \"de_DE.UTF-8\" (LANG), schedule: 7 jobs";
  ASSERT_FALSE(env.all_log_lines.empty());
  EXPECT_EQ(env.all_log_lines[0],
            std::make_pair(LogPriority::kInfo, std::string(start)));
  EXPECT_EQ(env.launches.size(), 7u);  // the pass after it
  const std::string record_path = LifeRecordPath(staged.support_folder);
  LifeRecord record = ParseLifeRecord(ReadFileBytes(record_path));
  ASSERT_TRUE(record.start);
  EXPECT_EQ(record.start->line, start);
  EXPECT_EQ(record.start->micros, env.NowMicros());
  EXPECT_FALSE(record.stop);

  // Two of them end; five are left, named in the order they started.
  env.ended_children = {{env.launched_pids[0], 0, 0},
                        {env.launched_pids[3], 0, 0}};
  delegate.jobsEnded(env.ReapChildren());
  env.all_log_lines.clear();
  delegate.applicationWillTerminate(SIGTERM);
  const std::string stop =
      "ScheduleHelper (pid " + pid +
      ") stopping on SIGTERM: 5 jobs left running: \"b\", \"c\", \"e\", "
      "\"f\", \"g\"";
  EXPECT_EQ(env.all_log_lines,
            (std::vector<std::pair<LogPriority, std::string>>{
                {LogPriority::kInfo, stop}}));
  record = ParseLifeRecord(ReadFileBytes(record_path));
  ASSERT_TRUE(record.start && record.stop);
  EXPECT_EQ(record.start->line, start);
  EXPECT_EQ(record.stop->line, stop);
}

TEST(LifeLinesTest, StartAndStopLineWording) {
  TimeSettings tz{"Pacific/Auckland", "TZ", "C", ""};
  EXPECT_EQ(StartLine("1.0", 7, "", tz, nullptr),
            "ScheduleHelper 1.0 started (pid 7): no support folder, zone "
            "\"Pacific/Auckland\" (TZ), LC_TIME \"C\" (none set), schedule: "
            "not looked for");
  ScheduleLoad missing;
  EXPECT_NE(StartLine("1.0", 7, "/s", tz, &missing)
                .find("support folder \"/s\", zone"),
            std::string::npos);
  EXPECT_NE(StartLine("1.0", 7, "/s", tz, &missing)
                .find("schedule: none (nothing scheduled)"),
            std::string::npos);
  ScheduleLoad broken;
  broken.state = ScheduleLoad::State::kRefused;
  broken.failure = {ScheduleCode::kIncomplete, ""};
  EXPECT_NE(StartLine("1.0", 7, "/s", tz, &broken)
                .find("schedule: not read: not a complete property list"),
            std::string::npos);
  broken.failure = {ScheduleCode::kUntrusted, "writable by others"};
  EXPECT_NE(StartLine("1.0", 7, "/s", tz, &broken)
                .find("schedule: refused: writable by others"),
            std::string::npos);
  std::vector<std::string> many;
  for (int i = 0; i < 8; ++i) many.push_back("k" + std::to_string(i));
  EXPECT_EQ(StopLine(7, SIGINT, many),
            "ScheduleHelper (pid 7) stopping on SIGINT: 8 jobs left running: "
            "\"k0\", \"k1\", \"k2\", \"k3\", \"k4\" and 3 more");
  EXPECT_EQ(StopLine(7, 0, {}),
            "ScheduleHelper (pid 7) stopping: no job left "
            "running");
}

// A helper that waits for another's lock leaves the record of the one that
// holds it alone.
TEST(LifeLinesTest, AWaitingHelperKeepsTheHoldersRecord) {
  TempDir dir;
  FakeEnv first_env(dir.path()), second_env(dir.path());
  first_env.SetUtc(2026, 12, 16, 10, 30, 45);
  second_env.SetUtc(2026, 12, 16, 10, 31, 45);
  const StagedHost staged = StageHost(&first_env, MySqlEdition());
  RecordingRunLoop first_loop(&first_env), second_loop(&second_env);
  SHAppDelegate first(&first_env, &first_loop, MySqlEdition);
  first.applicationDidFinishLaunching();
  const std::string record_path = LifeRecordPath(staged.support_folder);
  const std::string kept = ReadFileBytes(record_path);
  ASSERT_NE(kept.find(" started (pid "), std::string::npos);
  {
    SHAppDelegate second(&second_env, &second_loop, MySqlEdition);
    second.applicationDidFinishLaunching();
    ASSERT_NE(second_env.log_lines.back().find("waiting for it to end"),
              std::string::npos);
    second.applicationWillTerminate(SIGTERM);
  }
  EXPECT_EQ(ReadFileBytes(record_path), kept);
  // Its own stop goes beside its own start.
  first.applicationWillTerminate(SIGINT);
  const LifeRecord record = ParseLifeRecord(ReadFileBytes(record_path));
  ASSERT_TRUE(record.stop);
  EXPECT_NE(record.stop->line.find("stopping on SIGINT"), std::string::npos);
}

}  // namespace
}  // namespace sh
