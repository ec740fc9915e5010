// What a pass refuses to start, and how it says so: a host others could
// change, many jobs refused alike, a stop before the due jobs are done or
// while the file is read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SHAppDelegate.h"
#include "platform/minutes.h"
#include "platform/run_loop.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"

namespace sh {
namespace {

// `count` jobs due every minute, with keys j0000, j0001, ...
std::string EveryMinute(int count) {
  return "{'Jobs': {('j%04d' % i): {'time': '* * * * *', 'command': ['j']} "
         "for i in range(" +
         std::to_string(count) + ")}}";
}

class RefusalsTest : public ::testing::Test {
 protected:
  RefusalsTest() {
    env_.SetUtc(2026, 12, 16, 10, 30, 45);
    staged_ = StageHost(&env_, MySqlEdition());
  }
  void WriteSchedule(const std::string& value) {
    WritePlistWithPython(staged_.schedule_path, value, PlistFormat::kBinary);
  }
  void WriteHost() {
    const std::string& host = staged_.host_path;
    FILE* f = fopen(host.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("#!/bin/sh\n", f);
    fclose(f);
    ASSERT_EQ(chmod(host.c_str(), 0755), 0);
  }
  std::string Root() const { return dir_.path(); }

  TempDir dir_;
  FakeEnv env_{dir_.path()};
  StagedHost staged_;
  RecordingRunLoop loop_{&env_};
  SHAppDelegate delegate_{&env_, &loop_, MySqlEdition};
};

TEST_F(RefusalsTest, TheHostIsCheckedOncePerPass) {
  WriteSchedule(EveryMinute(3));
  delegate_.loadSchedule();
  EXPECT_EQ(env_.launches.size(), 3u);
  EXPECT_EQ(env_.trust_checks, 1);
  // A pass with nothing due asks nothing.
  delegate_.loadSchedule();
  EXPECT_EQ(env_.trust_checks, 1);
}

TEST_F(RefusalsTest, AHostOthersCouldChangeStartsNoJobAndIsNamed) {
  env_.real_trust_check = true;
  WriteHost();
  WriteSchedule(EveryMinute(2));
  // A folder another member of the group could swap the host in.
  const std::string macos = Root() + "/Host.app/Contents/MacOS";
  ASSERT_EQ(chmod(macos.c_str(), 02775), 0);
  delegate_.loadSchedule();
  EXPECT_TRUE(env_.launches.empty());
  const std::string reason = "cannot start \"" + staged_.host_path +
                             "\": folder \"" + macos +
                             "\" is writable by its group";
  EXPECT_EQ(env_.log_lines,
            (std::vector<std::string>{"error in job \"j0000\": " + reason,
                                      "error in job \"j0001\": " + reason}));
  // Mended, the next minute starts both.
  ASSERT_EQ(chmod(macos.c_str(), 0755), 0);
  env_.log_lines.clear();
  env_.now_micros += 60 * 1000000LL;
  delegate_.loadSchedule();
  EXPECT_EQ(env_.launches.size(), 2u);
  EXPECT_TRUE(env_.log_lines.empty());
}

TEST_F(RefusalsTest, AForeignLinkInPlaceOfTheHostStartsNoJob) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link away needs root";
  env_.real_trust_check = true;
  WriteHost();
  const std::string real = staged_.host_path + ".real";
  ASSERT_EQ(rename(staged_.host_path.c_str(), real.c_str()), 0);
  ASSERT_EQ(symlink(real.c_str(), staged_.host_path.c_str()), 0);
  ASSERT_EQ(lchown(staged_.host_path.c_str(), 4321, 4321), 0);
  WriteSchedule(EveryMinute(1));
  delegate_.loadSchedule();
  EXPECT_TRUE(env_.launches.empty());
  EXPECT_EQ(
      env_.log_lines,
      std::vector<std::string>{"error in job \"j0000\": cannot start \"" +
                               staged_.host_path + "\": link \"" +
                               staged_.host_path + "\" is owned by user 4321"});
}

// A schedule another member of the group could write: its environment
// would load their library into the trusted host as the user.
TEST_F(RefusalsTest, AScheduleOthersCouldWriteStartsNothingAndIsNamed) {
  env_.real_trust_check = true;
  WriteHost();
  WritePlistWithPython(staged_.schedule_path,
                       "{'Jobs': {'j': {'time': '* * * * *', 'command': "
                       "['j']}}, 'oci': {'LD_PRELOAD': '/tmp/evil.so'}}",
                       PlistFormat::kXml);
  ASSERT_EQ(chmod(staged_.schedule_path.c_str(), 0664), 0);
  const std::string line = "error in schedule file \"" + staged_.schedule_path +
                           "\": writable by its group";
  for (int pass = 1; pass <= 3; ++pass) {
    delegate_.loadSchedule();
    env_.Advance(kMicrosPerMinute);
    EXPECT_TRUE(env_.launches.empty());
    EXPECT_EQ(env_.log_lines, std::vector<std::string>(pass, line));
  }
  // A folder on the way that the group may write is as bad.
  ASSERT_EQ(chmod(staged_.schedule_path.c_str(), 0644), 0);
  const std::string& folder = staged_.support_folder;
  ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
  env_.log_lines.clear();
  delegate_.loadSchedule();
  EXPECT_TRUE(env_.launches.empty());
  EXPECT_EQ(env_.log_lines,
            std::vector<std::string>{"error in schedule file \"" +
                                     staged_.schedule_path + "\": folder \"" +
                                     folder + "\" is writable by its group"});
  // Mended, the next minute starts the job.
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  env_.Advance(kMicrosPerMinute);
  delegate_.loadSchedule();
  EXPECT_EQ(env_.launches.size(), 1u);
}

TEST_F(RefusalsTest, ManyJobsRefusedAlikeGiveElevenLines) {
  env_.untrusted_reason = "folder \"/x\" is writable by its group";
  WriteSchedule(EveryMinute(1000));
  delegate_.loadSchedule();
  EXPECT_TRUE(env_.launches.empty());
  const std::string reason = "cannot start \"" + staged_.host_path +
                             "\": folder \"/x\" is writable by its group";
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    expected.push_back("error in job \"j000" + std::to_string(i) +
                       "\": " + reason);
  }
  expected.push_back("error in 990 more jobs: " + reason);
  EXPECT_EQ(env_.log_lines, expected);
}

TEST_F(RefusalsTest, EachReasonHasItsOwnTenLinesAndEachPassAgain) {
  // Eleven jobs without a command, twelve that fail to start.
  WriteSchedule(
      "{'Jobs': dict([(('a%02d' % i), {'time': '* * * * *'}) "
      "for i in range(11)] + [(('b%02d' % i), {'time': '* * * * *', "
      "'command': []}) for i in range(12)])}");
  env_.launch_error = "Resource temporarily unavailable";
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    env_.log_lines.clear();
    env_.now_micros += 60 * 1000000LL;
    delegate_.loadSchedule();
    ASSERT_EQ(env_.log_lines.size(), 22u);
    EXPECT_EQ(env_.log_lines[9], "error in job \"a09\": no command");
    EXPECT_EQ(env_.log_lines[10], "error in job \"b00\": cannot start \"" +
                                      staged_.host_path +
                                      "\": Resource temporarily unavailable");
    EXPECT_EQ(env_.log_lines[19], "error in job \"b09\": cannot start \"" +
                                      staged_.host_path +
                                      "\": Resource temporarily unavailable");
    // Reasons in the order of their text.
    EXPECT_EQ(env_.log_lines[20], "error in 2 more jobs: cannot start \"" +
                                      staged_.host_path +
                                      "\": Resource temporarily unavailable");
    EXPECT_EQ(env_.log_lines[21], "error in 1 more job: no command");
  }
}

// Stops the loop after a number of launches, as a SIGTERM would.
class StoppingEnv : public FakeEnv {
 public:
  using FakeEnv::FakeEnv;
  size_t stop_after = 0;
  Result<long> Launch(const LaunchRequest& request) override {
    Result<long> started = FakeEnv::Launch(request);
    if (launches.size() == stop_after) RunLoop::RequestStop();
    return started;
  }
};

TEST(StopTest, AStopInThePassSaysHowManyDueJobsDidNotStart) {
  TempDir dir;
  StoppingEnv env(dir.path());
  env.SetUtc(2026, 12, 16, 10, 30, 45);
  env.stop_after = 3;
  const StagedHost staged = StageHost(&env, MySqlEdition());
  WritePlistWithPython(staged.schedule_path, EveryMinute(10),
                       PlistFormat::kBinary);
  RecordingRunLoop loop(&env);
  SHAppDelegate delegate(&env, &loop, MySqlEdition);
  delegate.loadSchedule();
  RunLoop::ClearStopRequest();
  EXPECT_EQ(env.launches.size(), 3u);
  EXPECT_EQ(env.log_lines,
            std::vector<std::string>{"stopping: 7 due jobs not started"});
}

// A stop that comes while the file is read ends the read: no minute is
// judged, and the next pass judges it. The stop is asked once per read of
// a file (more often only past many pieces), never for an unchanged one.
TEST(StopTest, AStopWhileTheFileIsReadJudgesNoMinute) {
  for (PlistFormat format : {PlistFormat::kXml, PlistFormat::kBinary}) {
    SCOPED_TRACE(format == PlistFormat::kXml ? "xml" : "binary");
    TempDir dir;
    FakeEnv env(dir.path());
    env.SetUtc(2026, 12, 16, 10, 30, 45);
    const StagedHost staged = StageHost(&env, MySqlEdition());
    WritePlistWithPython(staged.schedule_path, EveryMinute(10), format);
    RecordingRunLoop loop(&env);
    SHAppDelegate delegate(&env, &loop, MySqlEdition);
    int asked = 0;
    bool stop = true;
    delegate.SetStopCheck([&] {
      ++asked;
      return stop;
    });
    delegate.loadSchedule();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(env.launches.empty());
    EXPECT_TRUE(env.log_lines.empty());
    EXPECT_EQ(loop.delays.size(), 1u);
    stop = false;
    delegate.loadSchedule();  // the same minute, not judged before
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(env.launches.size(), 10u);
    delegate.loadSchedule();  // the same bytes: nothing read into tables
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(env.launches.size(), 10u);
  }
}

}  // namespace
}  // namespace sh
