#include "pass_guard.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/instance_lock.h"
#include "testing/child_processes.h"
#include "testing/fake_env.h"

namespace sh {
namespace {

constexpr int64_t kNow = 29'437'230;  // a UTC minute

class PassGuardTest : public ::testing::Test {
 protected:
  PassGuardTest() { EXPECT_TRUE(env_.CreateFolders(Folder(), 0700)); }
  std::string Folder() const { return dir_.path() + "/" + kProductFolder; }

  TempDir dir_;
  FakeEnv env_{dir_.path()};
};

// Unguarded passes (tools, benchmarks) take no lock and keep the minutes
// judged in memory: each minute once, late ones caught up.
TEST_F(PassGuardTest, UnguardedKeepsTheMinutesInMemory) {
  PassGuard guard(&env_);
  ASSERT_TRUE(guard.Hold(Folder()));
  EXPECT_FALSE(guard.held());
  EXPECT_FALSE(env_.FileExists(InstanceLockPath(Folder())));
  const struct {
    int64_t now;
    std::vector<int64_t> minutes;
  } passes[] = {
      {kNow, {kNow}},
      {kNow, {}},  // judged already
      {kNow + 3, {kNow + 1, kNow + 2, kNow + 3}},
      {kNow + 2, {}},  // a step back: not judged again
      {kNow + 4, {kNow + 4}},
  };
  for (const auto& p : passes) {
    const MinutePlan plan = guard.Plan(p.now);
    EXPECT_EQ(plan.minutes, p.minutes) << p.now - kNow;
    for (int64_t minute : plan.minutes) EXPECT_TRUE(guard.Judge(minute));
  }
  // The step back, said.
  ASSERT_EQ(env_.log_lines.size(), 1u);
  EXPECT_NE(env_.log_lines[0].find("is ahead of the clock"), std::string::npos);
}

// Guarded, the minute judged goes into the lock file before any start, and
// a second guard on the same folder waits, saying so once.
TEST_F(PassGuardTest, GuardedRecordsEachMinuteAndASecondOneWaits) {
  PassGuard first(&env_), second(&env_);
  first.Guard();
  second.Guard();
  ASSERT_TRUE(first.Hold(Folder()));
  EXPECT_TRUE(first.held());
  EXPECT_TRUE(first.taken_anew());
  EXPECT_EQ(first.Plan(kNow).minutes, std::vector<int64_t>{kNow});
  EXPECT_FALSE(first.taken_anew());
  ASSERT_TRUE(first.Judge(kNow));
  bool held = false;
  const Result<InstanceLockRecord> record =
      ReadInstanceLock(InstanceLockPath(Folder()), &held);
  ASSERT_TRUE(record) << record.error();
  EXPECT_TRUE(held);
  EXPECT_EQ(record->last_judged_minute, kNow);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(second.Hold(Folder()));
  EXPECT_FALSE(second.held());
  ASSERT_EQ(env_.log_lines.size(), 1u);
  EXPECT_NE(env_.log_lines[0].find("waiting for it to end"), std::string::npos);
  // Held still: no second take, nothing to read again.
  ASSERT_TRUE(first.Hold(Folder()));
  EXPECT_FALSE(first.taken_anew());
}

// A clock behind the record is said once, until a pass judges again; a
// record far ahead is a reset clock, and judging starts from now.
TEST_F(PassGuardTest, BehindIsSaidOnceAndAResetJudgesFromNow) {
  PassGuard guard(&env_);
  ASSERT_TRUE(guard.Hold(Folder()));
  ASSERT_TRUE(guard.Judge(kNow));
  for (int i = 0; i < 3; ++i) {
    const MinutePlan plan = guard.Plan(kNow - 10 + i);
    EXPECT_TRUE(plan.behind);
    EXPECT_TRUE(plan.minutes.empty());
  }
  ASSERT_EQ(env_.log_lines.size(), 1u);
  EXPECT_NE(env_.log_lines[0].find("is ahead of the clock"), std::string::npos);
  EXPECT_EQ(guard.Plan(kNow + 1).minutes, std::vector<int64_t>{kNow + 1});
  ASSERT_TRUE(guard.Judge(kNow + 1));
  const MinutePlan reset = guard.Plan(kNow - 24 * 60);
  EXPECT_TRUE(reset.reset);
  EXPECT_EQ(reset.minutes, std::vector<int64_t>{kNow - 24 * 60});
  ASSERT_TRUE(guard.Judge(kNow - 24 * 60));
  EXPECT_EQ(guard.Plan(kNow - 24 * 60 + 1).minutes,
            std::vector<int64_t>{kNow - 24 * 60 + 1});
  EXPECT_EQ(env_.log_lines.size(), 1u);  // the reset's note is the pass's
}

// A folder that is there but cannot be opened (here: no descriptor left;
// for a user, a folder made unreadable) may hold a schedule a second helper
// reads: that guard judges nothing, says so once, and waits its turn once
// the folder opens again.
TEST_F(PassGuardTest, AFolderThatCannotBeOpenedIsNotRunUnguarded) {
  const ChildOutcome child = RunInChild([&](std::string* report) {
    PassGuard first(&env_), second(&env_);
    first.Guard();
    second.Guard();
    if (!first.Hold(Folder()) || !first.held()) return 1;
    // UBSan checks a virtual call the first time it meets the object's
    // type with a pipe of its own: met here, while descriptors are left.
    (void)static_cast<Env*>(&env_)->NowMicros();
    struct rlimit was;
    if (getrlimit(RLIMIT_NOFILE, &was) != 0) return 2;
    const int lowest_free = dup(0);
    close(lowest_free);
    struct rlimit none = was;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    if (setrlimit(RLIMIT_NOFILE, &none) != 0) return 3;
    for (int i = 0; i < 3; ++i) {
      if (second.Hold(Folder())) return 4;  // it would judge beside first
    }
    if (setrlimit(RLIMIT_NOFILE, &was) != 0) return 5;
    if (second.Hold(Folder())) return 6;  // first holds it
    if (!first.Hold(Folder())) return 7;
    for (const std::string& line : env_.log_lines) *report += line + "\n";
    return 0;
  });
  ASSERT_TRUE(child.Succeeded()) << child.Describe() << "\n" << child.report;
  const std::string lock = "error in lock file \"" +
                           InstanceLockPath(Folder()) +
                           "\": Too many open files; no minute is judged "
                           "until its folder can be locked\n";
  EXPECT_EQ(child.report.rfind(lock, 0), 0u) << child.report;
  EXPECT_NE(child.report.find("waiting for it to end"), std::string::npos)
      << child.report;
  EXPECT_EQ(std::count(child.report.begin(), child.report.end(), '\n'), 2)
      << child.report;
}

}  // namespace
}  // namespace sh
