// The promise holds when the world around the helper changes: one lock
// beside the schedule whatever the environment, a lock file removed or
// replaced under a running helper, a record ahead of the clock, and minutes
// that a late pass skipped.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "SHAppDelegate.h"
#include "platform/instance_lock.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"
#include "testing/scoped_env.h"
#include "testing/two_helpers.h"

namespace sh {
namespace {

// Two helpers of one user: the first started in a login session
// (XDG_RUNTIME_DIR set), the second without one.
class ClockTest : public TwoHelpersTest {
 protected:
  ClockTest() : TwoHelpersTest(FirstHelper::kInSession) {}
};

TEST_F(ClockTest, HelpersWithAndWithoutARuntimeFolderShareOneLock) {
  WriteEveryMinute();
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first.applicationDidFinishLaunching();
  SHAppDelegate second(&second_, &second_loop_, MySqlEdition);
  second.applicationDidFinishLaunching();
  EXPECT_EQ(first_.launches.size(), 1u);
  EXPECT_TRUE(second_.launches.empty());
  EXPECT_EQ(second_.log_lines.size(), 1u);
  // Five minutes of passes: the waiting helper starts nothing.
  for (int i = 0; i < 5; ++i) {
    first_.now_micros += kMinute;
    second_.now_micros += kMinute;
    Fire(&first_loop_);
    Fire(&second_loop_);
  }
  EXPECT_EQ(first_.launches.size(), 6u);
  EXPECT_TRUE(second_.launches.empty());
  EXPECT_EQ(RecordedMinute(), first_.now_micros / kMinute);
}

TEST_F(ClockTest, ALockFileRemovedUnderTheHelperIsTakenAnewWithItsRecord) {
  WriteEveryMinute();
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first.applicationDidFinishLaunching();  // judges 10:30
  ASSERT_EQ(unlink(LockPath().c_str()), 0);
  // The next pass, still in 10:30, locks a new file and carries 10:30 over.
  first_.now_micros += 5 * 1000000;
  Fire(&first_loop_);
  EXPECT_EQ(RecordedMinute(), first_.now_micros / kMinute);
  // A helper started now waits instead of judging 10:30 again.
  SHAppDelegate second(&second_, &second_loop_, MySqlEdition);
  second.applicationDidFinishLaunching();
  EXPECT_TRUE(second_.launches.empty());
  ASSERT_EQ(second_.log_lines.size(), 1u);
  EXPECT_EQ(first_.launches.size(), 1u);
  EXPECT_TRUE(first_.log_lines.empty());
}

TEST_F(ClockTest, AHelperWhoseLockFileWasRemovedKeepsTheLock) {
  WriteEveryMinute();
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first.applicationDidFinishLaunching();  // judges 10:30
  ASSERT_EQ(unlink(LockPath().c_str()), 0);
  // Before the first helper's next pass, a second one starts: the lock is
  // on the folder, which nobody removed.
  second_.SetUtc(2026, 12, 16, 10, 31, 0);
  SHAppDelegate second(&second_, &second_loop_, MySqlEdition);
  second.applicationDidFinishLaunching();
  EXPECT_TRUE(second_.launches.empty());
  ASSERT_EQ(second_.log_lines.size(), 1u);
  first_.SetUtc(2026, 12, 16, 10, 31, 1);
  Fire(&first_loop_);
  for (int i = 0; i < 3; ++i) {
    first_.now_micros += kMinute;
    second_.now_micros += kMinute;
    Fire(&first_loop_);
    Fire(&second_loop_);
  }
  EXPECT_EQ(first_.launches.size(), 5u);
  EXPECT_TRUE(second_.launches.empty());
  EXPECT_TRUE(first_.log_lines.empty());
  EXPECT_EQ(RecordedMinute(), first_.now_micros / kMinute);
}

// The support folder itself moved away and made anew: a helper started
// before the holder's next pass locks the new one, and the holder goes
// back to waiting; it takes over later knowing the other's last minute.
TEST_F(ClockTest, AHelperBackFromWaitingCatchesUpNothingOfTheOthers) {
  WriteEveryMinute();
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first.applicationDidFinishLaunching();  // judges 10:30
  ASSERT_EQ(rename(Folder().c_str(), (Folder() + ".old").c_str()), 0);
  WriteEveryMinute();
  second_.SetUtc(2026, 12, 16, 10, 31, 0);
  auto second =
      std::make_unique<SHAppDelegate>(&second_, &second_loop_, MySqlEdition);
  second->applicationDidFinishLaunching();  // judges 10:31 in the new one
  EXPECT_EQ(Started(second_), std::vector<std::string>{"every"});
  first_.SetUtc(2026, 12, 16, 10, 31, 1);
  Fire(&first_loop_);  // goes back to waiting
  EXPECT_EQ(first_.log_lines,
            std::vector<std::string>{"another ScheduleHelper (pid " +
                                     std::to_string(getpid()) +
                                     ") is running; waiting for it to end"});
  EXPECT_EQ(first_loop_.delays.back(), 1.0);
  for (int i = 0; i < 3; ++i) {  // the second judges 10:32 to 10:34
    first_.now_micros += kMinute;
    second_.now_micros += kMinute;
    Fire(&second_loop_);
    Fire(&first_loop_);
  }
  ASSERT_EQ(second_.launches.size(), 4u);
  // The second helper ends and its file is lost with its record: the first
  // takes over and judges the current minute, not the four the second
  // judged since the first's own last minute.
  ASSERT_EQ(unlink(LockPath().c_str()), 0);
  second.reset();
  first_.now_micros += kMinute;
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 2u);  // 10:30 and 10:35
  EXPECT_EQ(RecordedMinute(), first_.now_micros / kMinute);
  ASSERT_EQ(system(("rm -rf '" + Folder() + ".old'").c_str()), 0);
}

TEST_F(ClockTest, ARecordThatCannotBeWrittenIsSaidOnceAndTriedEveryPass) {
  WriteEveryMinute();
  ASSERT_EQ(mkdir(LockPath().c_str(), 0700), 0);
  ASSERT_EQ(mkdir((LockPath() + "/inside").c_str(), 0700), 0);
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first.applicationDidFinishLaunching();
  first_.now_micros += kMinute;
  Fire(&first_loop_);
  const std::string quoted = "\"" + LockPath() + "\"";
  // The minute it began in may have been judged by a helper before it
  // that could not record it either: let go rather than risked.
  EXPECT_EQ(first_.log_lines,
            (std::vector<std::string>{
                "error in lock file " + quoted +
                    ": Is a directory; it cannot be replaced: Directory not "
                    "empty",
                "error in lock file " + quoted +
                    ": 2026-12-16 10:30 UTC is not judged: it cannot be "
                    "recorded, and the helper before this one may have "
                    "judged it"}));
  EXPECT_EQ(first_.launches.size(), 1u);  // 10:31
  ASSERT_EQ(system(("rm -rf '" + LockPath() + "'").c_str()), 0);
  first_.now_micros += kMinute;
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 2u);
  EXPECT_EQ(RecordedMinute(), first_.now_micros / kMinute);
  // Now it guards: a second helper in the same minute waits.
  second_.now_micros = first_.now_micros + 1000000;
  SHAppDelegate second(&second_, &second_loop_, MySqlEdition);
  second.applicationDidFinishLaunching();
  EXPECT_TRUE(second_.launches.empty());
  EXPECT_EQ(first_.log_lines.size(), 2u);
}

TEST_F(ClockTest, ARecordAYearAheadIsTakenAsAClockReset) {
  WriteEveryMinute();
  const int64_t now = first_.now_micros / kMinute;
  const int64_t ahead = now + 365 * 24 * 60;
  WriteLock("4242\n" + std::to_string(ahead) + "\n");
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first.applicationDidFinishLaunching();
  EXPECT_EQ(first_.log_lines,
            std::vector<std::string>{
                "error in clock: the last judged minute, 2027-12-16 10:30 "
                "UTC, is more than 3 hours ahead of the clock, 2026-12-16 "
                "10:30 UTC; taking the clock as reset and judging from now "
                "on"});
  EXPECT_EQ(first_.launches.size(), 1u);
  EXPECT_EQ(RecordedMinute(), now);
  first_.now_micros += kMinute;
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 2u);
  EXPECT_EQ(first_.log_lines.size(), 1u);
}

TEST_F(ClockTest, AClockAYearAheadCorrectedAMinuteLater) {
  WriteEveryMinute();
  first_.SetUtc(2027, 12, 16, 10, 30, 45);  // a bad real-time clock at boot
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first.applicationDidFinishLaunching();
  ASSERT_EQ(first_.launches.size(), 1u);
  first_.SetUtc(2026, 12, 16, 10, 31, 1);  // corrected
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 2u);
  EXPECT_EQ(first_.log_lines.size(), 1u);
  first_.SetUtc(2026, 12, 16, 10, 32, 1);
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 3u);
  EXPECT_EQ(first_.log_lines.size(), 1u);
}

TEST_F(ClockTest, ARecordThatDoesNotReadIsSaidOnceAndDropped) {
  WriteEveryMinute();
  WriteLock("ScheduleHelper: error in job \"x\"\n");
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first.applicationDidFinishLaunching();
  EXPECT_EQ(first_.log_lines,
            std::vector<std::string>{
                "error in lock file \"" + LockPath() +
                "\": its record is not a pid and a minute; it is dropped"});
  EXPECT_EQ(first_.launches.size(), 1u);
  first_.now_micros += kMinute;
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 2u);
  EXPECT_EQ(first_.log_lines.size(), 1u);
}

// One job per minute 10:58 .. 11:05 and one at 12:59, so a start names its
// minute.
constexpr char kMinuteJobs[] =
    "{'Jobs': dict([(('m%02d%02d' % (h, m)), {'time': '%d %d * * *' % (m, h), "
    "'command': ['m%02d%02d' % (h, m)]}) for h, m in [(10, 58), (10, 59), "
    "(11, 0), (11, 1), (11, 2), (11, 3), (11, 4), (11, 5), (12, 58), "
    "(12, 59)]])}";

TEST_F(ClockTest, AStepOfTwoMinutesJudgesTheSkippedMinuteOnce) {
  WriteSchedule(kMinuteJobs);
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first_.SetUtc(2026, 12, 16, 10, 59, 1);
  first.applicationDidFinishLaunching();
  first_.SetUtc(2026, 12, 16, 11, 1, 2);  // stepped over 11:00
  Fire(&first_loop_);
  first_.SetUtc(2026, 12, 16, 11, 2, 1);
  Fire(&first_loop_);
  EXPECT_EQ(Started(first_),
            (std::vector<std::string>{"m1059", "m1100", "m1101", "m1102"}));
  EXPECT_TRUE(first_.log_lines.empty());
  EXPECT_EQ(RecordedMinute(), first_.now_micros / kMinute);
}

TEST_F(ClockTest, ALongPassThatSkippedMinutesIsCaughtUp) {
  WriteSchedule(kMinuteJobs);
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first_.SetUtc(2026, 12, 16, 10, 58, 1);
  first.applicationDidFinishLaunching();
  first_.SetUtc(2026, 12, 16, 11, 4, 30);  // five minutes skipped
  Fire(&first_loop_);
  EXPECT_EQ(Started(first_),
            (std::vector<std::string>{"m1058", "m1059", "m1100", "m1101",
                                      "m1102", "m1103", "m1104"}));
  EXPECT_TRUE(first_.log_lines.empty());
}

TEST_F(ClockTest, AStepOfTwoHoursIsSaidAndNotCaughtUp) {
  WriteSchedule(kMinuteJobs);
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first_.SetUtc(2026, 12, 16, 10, 59, 1);
  first.applicationDidFinishLaunching();
  first_.SetUtc(2026, 12, 16, 12, 59, 1);
  Fire(&first_loop_);
  EXPECT_EQ(Started(first_), (std::vector<std::string>{"m1059", "m1259"}));
  EXPECT_EQ(first_.log_lines,
            std::vector<std::string>{
                "error in clock: 119 minutes not judged, 2026-12-16 11:00 UTC "
                "to 2026-12-16 12:58 UTC: the clock jumped ahead or the "
                "machine slept; due then and not started: \"m1100\", "
                "\"m1101\", \"m1102\", \"m1103\", \"m1104\", \"m1105\", "
                "\"m1258\""});
}

TEST_F(ClockTest, AStartLongAfterTheLastHelperSaysNothing) {
  WriteSchedule(kMinuteJobs);
  WriteLock("4242\n" +
            std::to_string(MicrosFromUtc(2026, 12, 15, 10, 59, 0) / kMinute) +
            "\n");
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first_.SetUtc(2026, 12, 16, 10, 59, 1);
  first.applicationDidFinishLaunching();
  EXPECT_EQ(Started(first_), std::vector<std::string>{"m1059"});
  EXPECT_TRUE(first_.log_lines.empty());
}

TEST_F(ClockTest, ASkippedMinuteIsJudgedWithItsOwnLocalTime) {
  // Berlin springs forward at 01:00 UTC: 02:00 local never happens. The
  // pass at 00:59 UTC (01:59 local) is followed by one at 01:01 UTC
  // (03:01 local); the minute between is 03:00 local.
  ScopedTimeZone zone("Europe/Berlin");
  first_.use_real_local_time = true;
  WriteSchedule(
      "{'Jobs': {'at2': {'time': '0 2 * * *', 'command': ['at2']}, "
      "'at3': {'time': '0 3 * * *', 'command': ['at3']}, "
      "'at159': {'time': '59 1 * * *', 'command': ['at159']}}}");
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first_.SetUtc(2026, 3, 29, 0, 59, 1);
  first.applicationDidFinishLaunching();
  first_.SetUtc(2026, 3, 29, 1, 1, 2);
  Fire(&first_loop_);
  EXPECT_EQ(Started(first_), (std::vector<std::string>{"at159", "at3"}));
}

}  // namespace
}  // namespace sh
