// The pass judges each minute once: one helper per user, a minute never
// judged twice across clock steps and restarts, refusals said, and a stop
// that does not wait for a long pass.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "SHAppDelegate.h"
#include "platform/instance_lock.h"
#include "platform/run_loop.h"
#include "testing/child_processes.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"
#include "testing/system_calls.h"
#include "testing/two_helpers.h"

namespace sh {
namespace {

// Two helpers of one user: two Envs and loops over one staged home.
class OnceTest : public TwoHelpersTest {};

TEST_F(OnceTest, ASecondHelperWaitsSilentlyAfterOneLineAndTakesOver) {
  WriteEveryMinute();
  auto first =
      std::make_unique<SHAppDelegate>(&first_, &first_loop_, MySqlEdition);
  first->applicationDidFinishLaunching();
  EXPECT_EQ(first_.launches.size(), 1u);

  SHAppDelegate second(&second_, &second_loop_, MySqlEdition);
  second.applicationDidFinishLaunching();
  const std::string waiting = "another ScheduleHelper (pid " +
                              std::to_string(getpid()) +
                              ") is running; waiting for it to end";
  EXPECT_EQ(second_.log_lines, std::vector<std::string>{waiting});
  ASSERT_EQ(second_loop_.delays, std::vector<double>{1.0});
  for (int i = 0; i < 3; ++i) Fire(&second_loop_);  // still held
  EXPECT_TRUE(second_.launches.empty());
  EXPECT_EQ(second_.log_lines.size(), 1u);
  EXPECT_EQ(second_loop_.delays.size(), 4u);

  first.reset();  // the first helper ends
  Fire(&second_loop_);
  // It took over within the minute the first one judged: nothing twice.
  EXPECT_TRUE(second_.launches.empty());
  EXPECT_EQ(second_loop_.delays.back(), 11.0);  // 10:30:50 -> 10:31:01
  second_.now_micros += 11 * 1000000;
  Fire(&second_loop_);
  EXPECT_EQ(second_.launches.size(), 1u);
  EXPECT_EQ(second_.log_lines.size(), 1u);
}

TEST_F(OnceTest, ARestartWithinTheMinuteStartsNothingTwice) {
  WriteEveryMinute();
  {
    SHAppDelegate before(&first_, &first_loop_, MySqlEdition);
    before.applicationDidFinishLaunching();
  }
  ASSERT_EQ(first_.launches.size(), 1u);
  SHAppDelegate after(&second_, &second_loop_, MySqlEdition);
  after.applicationDidFinishLaunching();  // five seconds later
  EXPECT_TRUE(second_.launches.empty());
  EXPECT_TRUE(second_.log_lines.empty());
  second_.now_micros += kMinute;
  Fire(&second_loop_);
  EXPECT_EQ(second_.launches.size(), 1u);
}

TEST_F(OnceTest, AWallClockStepBackJudgesNoMinuteTwice) {
  WriteEveryMinute();
  SHAppDelegate delegate(&first_, &first_loop_, MySqlEdition);
  first_.SetUtc(2026, 12, 16, 10, 30, 1);
  delegate.applicationDidFinishLaunching();
  ASSERT_EQ(first_.launches.size(), 1u);
  // The next pass comes 60 s later by the monotonic clock, but the wall
  // clock was stepped back 3 s meanwhile: 10:30:58, the same minute.
  first_.SetUtc(2026, 12, 16, 10, 30, 58);
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 1u);
  EXPECT_EQ(first_loop_.delays.back(), 3.0);
  // An hour back: the minutes already judged are not judged again.
  first_.SetUtc(2026, 12, 16, 10, 31, 1);
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 2u);
  first_.SetUtc(2026, 12, 16, 9, 45, 1);
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 2u);
  first_.SetUtc(2026, 12, 16, 10, 32, 1);
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 3u);
  // The lock file keeps the last minute judged.
  bool held = false;
  const Result<InstanceLockRecord> record =
      ReadInstanceLock(Folder() + "/ScheduleHelper.lock", &held);
  ASSERT_TRUE(record);
  EXPECT_TRUE(held);
  EXPECT_EQ(record->last_judged_minute,
            MicrosFromUtc(2026, 12, 16, 10, 32, 0) / kMinute);
}

TEST_F(OnceTest, AFolderAtTheLockFilesPathIsReplacedAndJobsStartOnce) {
  WriteEveryMinute();
  ASSERT_EQ(mkdir((Folder() + "/ScheduleHelper.lock").c_str(), 0700), 0);
  SHAppDelegate delegate(&first_, &first_loop_, MySqlEdition);
  delegate.applicationDidFinishLaunching();
  EXPECT_EQ(first_.log_lines,
            std::vector<std::string>{"error in lock file \"" + Folder() +
                                     "/ScheduleHelper.lock\": Is a directory; "
                                     "replaced by a new one"});
  EXPECT_EQ(first_.launches.size(), 1u);
  Fire(&first_loop_);  // the same minute: 10:30:45 still
  EXPECT_EQ(first_.launches.size(), 1u);
  first_.now_micros += kMinute;
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 2u);
  EXPECT_EQ(first_.log_lines.size(), 1u);
}

TEST_F(OnceTest, AStopArrivingDuringAPassEndsItBeforeTheNextLaunch) {
  WriteSchedule(
      "{'Jobs': {('j%d' % i): {'time': '* * * * *', "
      "'command': ['j']} for i in range(50)}}");
  SHAppDelegate delegate(&first_, &first_loop_, MySqlEdition);
  // As in the helper, the stop signals are held back during a pass.
  sigset_t stop, previous;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &previous), 0);
  ASSERT_FALSE(RunLoop::StopPending());
  raise(SIGTERM);
  EXPECT_TRUE(RunLoop::StopPending());
  delegate.loadSchedule();
  const struct timespec no_wait = {0, 0};
  EXPECT_EQ(sigtimedwait(&stop, nullptr, &no_wait), SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);
  EXPECT_TRUE(first_.launches.empty());
  EXPECT_EQ(first_loop_.delays.size(), 1u);
  // Without the signal the next minute starts all fifty.
  first_.now_micros += kMinute;
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 50u);
}

// A pass with no job to start makes no call whose answer it knows or does
// not need: no pending stop asked (no launch to hold back), no user or pid
// asked again, no descriptor flags, no truncate of the lock's record.
TEST_F(OnceTest, APassWithNothingDueMakesNoCallItCanDoWithout) {
  WriteSchedule("{'Jobs': {'night': {'time': '0 3 * * *', 'command': ['n']}}}");
  const ChildOutcome child = RunInChild([&](std::string* report) {
    SHAppDelegate delegate(&first_, &first_loop_, MySqlEdition);
    delegate.applicationDidFinishLaunching();
    std::string error;
    if (!ForbidSystemCalls({{SYS_rt_sigpending},
                            {SYS_geteuid},
                            {SYS_getpid},
                            {SYS_fcntl},
                            {SYS_ftruncate}},
                           &error)) {
      *report = error;
      return 77;
    }
    for (int i = 0; i < 3; ++i) {
      first_.now_micros += kMinute;
      Fire(&first_loop_);
    }
    return first_.launches.empty() && first_.log_lines.empty() ? 0 : 1;
  });
  if (child.exit_code == 77) GTEST_SKIP() << child.report;
  EXPECT_TRUE(child.Succeeded()) << child.Describe();
}

// (A file past the size limit is the reader tests' own.)
TEST_F(OnceTest, ASchedulePathThatIsNotAFileIsSaidOncePerPass) {
  const std::string path = Folder() + "/schedule.plist";
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string reason;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "not a regular file but a FIFO"},
      {"a folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
       "not a regular file but a folder"},
  };
  SHAppDelegate delegate(&first_, &first_loop_, MySqlEdition);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(first_.CreateFolders(Folder(), 0777));
    c.arrange();
    for (int pass = 0; pass < 2; ++pass) {
      first_.log_lines.clear();
      first_.now_micros += kMinute;
      delegate.loadSchedule();
      EXPECT_EQ(first_.log_lines,
                std::vector<std::string>{"error in schedule file \"" + path +
                                         "\": " + c.reason});
    }
    EXPECT_TRUE(first_.launches.empty());
    ASSERT_EQ(system(("rm -rf '" + path + "'").c_str()), 0);
  }
}

}  // namespace
}  // namespace sh
