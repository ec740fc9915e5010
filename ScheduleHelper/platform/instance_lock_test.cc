#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "testing/child_processes.h"
#include "testing/fake_env.h"
#include "testing/system_calls.h"

namespace sh {
namespace {

// True when the lock was taken; false when another holds it or it failed.
bool Acquired(const Result<bool>& taken) { return taken.ok() && *taken; }

TEST(InstanceLockPathTest, BesideTheScheduleWhateverTheEnvironment) {
  EXPECT_EQ(InstanceLockPath("/s"), "/s/ScheduleHelper.lock");
  EXPECT_EQ(InstanceLockPath(""), "");
  EXPECT_EQ(InstanceLockPath("s"), "");
}

TEST(InstanceLockTest, OneHolderWhichOthersCanName) {
  TempDir dir;
  const std::string path = dir.path() + "/lock";
  InstanceLock first(path);
  long holder = -1;
  std::string error;
  ASSERT_TRUE(Acquired(first.TryAcquire(&holder)));
  EXPECT_EQ(first.LastJudgedMinute(), std::nullopt);
  // flock belongs to the open file, so a second open in this very process
  // is turned away just as another process would be.
  InstanceLock second(path);
  const Result<bool> taken = second.TryAcquire(&holder);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_FALSE(*taken);
  EXPECT_EQ(holder, getpid());
  bool held = false;
  Result<InstanceLockRecord> record = ReadInstanceLock(path, &held);
  ASSERT_TRUE(record);
  EXPECT_TRUE(held);
  EXPECT_EQ(record->pid, getpid());
  EXPECT_EQ(record->last_judged_minute, std::nullopt);

  ASSERT_TRUE(first.RecordJudgedMinute(29437200, &error)) << error;
  record = ReadInstanceLock(path, &held);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->last_judged_minute, 29437200);
  // Without a file there is no record, and that says why; the lock is on
  // the folder, and held all the same.
  record = ReadInstanceLock(dir.path() + "/none", &held);
  ASSERT_FALSE(record.ok());
  EXPECT_EQ(record.error(), "No such file or directory");
  EXPECT_TRUE(held);
}

TEST(InstanceLockTest, ASuccessorTakesOverAndKnowsTheLastMinute) {
  TempDir dir;
  const std::string path = dir.path() + "/lock";
  std::string error;
  {
    InstanceLock first(path);
    ASSERT_TRUE(Acquired(first.TryAcquire(nullptr)));
    ASSERT_TRUE(first.RecordJudgedMinute(123456789012, &error));
    ASSERT_TRUE(first.RecordJudgedMinute(7, &error));  // shorter record
  }
  bool held = true;
  ASSERT_TRUE(ReadInstanceLock(path, &held));
  EXPECT_FALSE(held);
  InstanceLock next(path);
  ASSERT_TRUE(Acquired(next.TryAcquire(nullptr)));
  EXPECT_EQ(next.LastJudgedMinute(), 7);
}

TEST(InstanceLockTest, ALockHeldByAnotherProcessEndsWithIt) {
  TempDir dir;
  const std::string path = dir.path() + "/lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceLock lock(path);
    if (!Acquired(lock.TryAcquire(nullptr))) _exit(1);
    lock.RecordJudgedMinute(42, nullptr);
    char c = 'x';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  InstanceLock mine(path);
  long holder = 0;
  EXPECT_FALSE(Acquired(mine.TryAcquire(&holder)));
  EXPECT_EQ(holder, child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(Acquired(mine.TryAcquire(&holder)));
  EXPECT_EQ(mine.LastJudgedMinute(), 42);
}

TEST(InstanceLockTest, WhatCannotBeLockedSaysWhy) {
  TempDir dir;
  dir.WriteFile("plain", "x");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"", "no folder for the lock file"},
      {dir.path() + "/plain/lock", "Not a directory"},
      {dir.path() + "/none/lock", "No such file or directory"},
  };
  for (const auto& c : cases) {
    InstanceLock lock(c.path);
    const Result<bool> taken = lock.TryAcquire(nullptr);
    EXPECT_FALSE(taken.ok()) << c.path;
    EXPECT_EQ(taken.error(), c.error) << c.path;
    std::string error;
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock.RecordJudgedMinute(1, &error));
  }
}

// Whatever sits at the record's path, the lock on the folder is the
// holder's alone: a second one waits, and what cannot hold a record is
// replaced by a file that does, with the minute carried over.
TEST(InstanceLockTest, WhatCannotHoldARecordIsReplacedAndTheLockStays) {
  const struct {
    const char* name;
    std::function<void(const std::string& path)> spoil;
    std::string note;
  } cases[] = {
      {"a folder",
       [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
       "Is a directory"},
      {"a FIFO",
       [](const std::string& path) {
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
       },
       "not a regular file but a FIFO"},
      {"a symbolic link",
       [](const std::string& path) {
         ASSERT_EQ(symlink("elsewhere", path.c_str()), 0);
       },
       "Too many levels of symbolic links"},
      {"another user's file",
       [](const std::string& path) {
         WriteFileBytes(path, "1\n2\n", 0600);
         ASSERT_EQ(chown(path.c_str(), geteuid() + 1, getegid()), 0);
       },
       "it belongs to user "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's file" && geteuid() != 0) {
      continue;  // only root can give a file away
    }
    TempDir dir;
    const std::string path = dir.path() + "/lock";
    InstanceLock holder(path);
    ASSERT_TRUE(Acquired(holder.TryAcquire(nullptr)));
    std::string error;
    ASSERT_TRUE(holder.RecordJudgedMinute(100, &error)) << error;
    ASSERT_EQ(unlink(path.c_str()), 0);
    c.spoil(path);
    InstanceLock second(path);
    long pid = -1;
    const Result<bool> taken = second.TryAcquire(&pid);
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_FALSE(*taken);
    EXPECT_TRUE(holder.StillAtPath());
    ASSERT_TRUE(holder.RecordJudgedMinute(101, &error)) << error;
    EXPECT_EQ(holder.TakeReplacedNote().rfind(c.note, 0), 0u);
    EXPECT_EQ(holder.TakeReplacedNote(), "");
    bool held = false;
    const Result<InstanceLockRecord> record = ReadInstanceLock(path, &held);
    ASSERT_TRUE(record) << record.error();
    EXPECT_TRUE(held);
    EXPECT_EQ(record->pid, getpid());
    EXPECT_EQ(record->last_judged_minute, 101);
    EXPECT_FALSE(Acquired(second.TryAcquire(&pid)));
    EXPECT_EQ(pid, getpid());
  }
}

TEST(InstanceLockTest, AFolderThatCannotGoIsSaidAndTheLockStays) {
  TempDir dir;
  const std::string path = dir.path() + "/lock";
  InstanceLock holder(path);
  ASSERT_TRUE(Acquired(holder.TryAcquire(nullptr)));
  ASSERT_EQ(unlink(path.c_str()), 0);
  dir.WriteFile("lock/inside", "x");
  std::string error;
  EXPECT_FALSE(holder.RecordJudgedMinute(5, &error));
  EXPECT_EQ(error,
            "Is a directory; it cannot be replaced: Directory not empty");
  EXPECT_TRUE(holder.held());
  EXPECT_EQ(holder.LastJudgedMinute(), 5);
  InstanceLock second(path);
  EXPECT_FALSE(Acquired(second.TryAcquire(nullptr)));
}

TEST(InstanceLockTest, ARecordThatDoesNotReadIsNoRecord) {
  TempDir dir;
  const struct {
    const char* text;
    long pid;
    std::optional<int64_t> minute;
    bool malformed;
  } cases[] = {
      {"", 0, std::nullopt, false},
      {"42\n", 42, std::nullopt, false},
      {"42\n29956980\n", 42, 29956980, false},
      {"42\n-5\n", 42, -5, false},
      {"42    \n29956980      \n", 42, 29956980, false},
      {"42          \n", 42, std::nullopt, false},
      {"42\n \n", 0, std::nullopt, true},
      {"42", 0, std::nullopt, true},
      {"42\n29956980", 0, std::nullopt, true},
      {"42\n29956980\nmore\n", 0, std::nullopt, true},
      {"0\n29956980\n", 0, std::nullopt, true},
      {"x\n29956980\n", 0, std::nullopt, true},
      {"42\n2995x6980\n", 0, std::nullopt, true},
      {"42\n99999999999999999999\n", 0, std::nullopt, true},
      {"ScheduleHelper: error in job\n", 0, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dir.WriteFile("lock", c.text);
    const Result<InstanceLockRecord> record =
        ReadInstanceLock(dir.path() + "/lock", nullptr);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->pid, c.pid);
    EXPECT_EQ(record->last_judged_minute, c.minute);
    EXPECT_EQ(record->malformed, c.malformed);
    InstanceLock lock(dir.path() + "/lock");
    ASSERT_TRUE(Acquired(lock.TryAcquire(nullptr)));
    EXPECT_EQ(lock.LastJudgedMinute(), c.minute);
    EXPECT_EQ(lock.RecordMalformed(), c.malformed);
  }
}

TEST(InstanceLockTest, ARecordRemovedOrReplacedIsWrittenAnewByItsHolder) {
  TempDir dir;
  const std::string path = dir.path() + "/lock";
  InstanceLock lock(path);
  EXPECT_FALSE(lock.StillAtPath());  // not held yet
  ASSERT_TRUE(Acquired(lock.TryAcquire(nullptr)));
  std::string error;
  ASSERT_TRUE(lock.RecordJudgedMinute(10, &error));
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_TRUE(lock.StillAtPath());
  ASSERT_TRUE(lock.RecordJudgedMinute(11, &error));
  EXPECT_EQ(ReadInstanceLock(path, nullptr)->last_judged_minute, 11);
  // An older copy, and a newer one: the holder's own minute wins.
  for (const char* copy : {"1\n2\n", "1\n99\n"}) {
    dir.WriteFile("other", copy);
    ASSERT_EQ(rename((dir.path() + "/other").c_str(), path.c_str()), 0);
    EXPECT_TRUE(lock.StillAtPath());
    ASSERT_TRUE(lock.RecordJudgedMinute(12, &error));
    EXPECT_EQ(ReadInstanceLock(path, nullptr)->last_judged_minute, 12);
    EXPECT_EQ(lock.TakeReplacedNote(), "");
  }
  // The folder itself replaced: the holder must lock the new one.
  ASSERT_EQ(rename(dir.path().c_str(), (dir.path() + ".old").c_str()), 0);
  ASSERT_EQ(mkdir(dir.path().c_str(), 0700), 0);
  EXPECT_FALSE(lock.StillAtPath());
  ASSERT_EQ(rmdir(dir.path().c_str()), 0);
  ASSERT_EQ(rename((dir.path() + ".old").c_str(), dir.path().c_str()), 0);
}

// A helper that waits keeps the folder it waits on: one removed and made
// again meanwhile gives it no lock of its own while the holder lives, and
// it takes over knowing the last minute the holder's record showed.
TEST(InstanceLockTest, AWaiterKeepsItsFolderAndTheMinuteItSaw) {
  TempDir dir;
  const std::string folder = dir.path() + "/support";
  const std::string path = folder + "/lock";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  auto holder = std::make_unique<InstanceLock>(path);
  ASSERT_TRUE(Acquired(holder->TryAcquire(nullptr)));
  std::string error;
  ASSERT_TRUE(holder->RecordJudgedMinute(500, &error));
  InstanceLock waiter(path);
  EXPECT_FALSE(Acquired(waiter.TryAcquire(nullptr)));
  ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_FALSE(Acquired(waiter.TryAcquire(nullptr)));
  holder.reset();
  ASSERT_TRUE(Acquired(waiter.TryAcquire(nullptr)));
  EXPECT_EQ(waiter.LastJudgedMinute(), 500);
  EXPECT_TRUE(waiter.StillAtPath());
}

// The holder records a minute every pass: one write, and no other call
// (no pid asked, no truncate, no fstat) while the record keeps its length;
// checking that the file is still at the path is one lstat.
TEST(InstanceLockTest, APassRecordsWithOneWriteAndNothingElse) {
  TempDir dir;
  const std::string path = dir.path() + "/lock";
  // Longer than any record: taking the lock cuts it to the record.
  dir.WriteFile("lock", std::string(100, '9') + "\n");
  const ChildOutcome child = RunInChild([&](std::string* report) {
    InstanceLock lock(path);
    if (!Acquired(lock.TryAcquire(nullptr))) return 1;
    std::vector<ForbiddenCall> forbidden = FstatCalls();
    forbidden.push_back({SYS_getpid});
    forbidden.push_back({SYS_ftruncate});
    std::string error;
    if (!ForbidSystemCalls(forbidden, &error)) {
      *report = error;
      return 77;
    }
    for (int64_t minute = 29437200; minute < 29437203; ++minute) {
      IoCalls calls = IoCallsOf([&] {
        if (!lock.StillAtPath() || !lock.RecordJudgedMinute(minute, &error)) {
          _exit(2);
        }
      });
      if (calls.writes != 1) {
        *report = std::to_string(calls.writes) + " writes";
        return 3;
      }
    }
    return 0;
  });
  if (child.exit_code == 77) GTEST_SKIP() << child.report;
  ASSERT_TRUE(child.Succeeded()) << child.Describe() << " " << child.report;
  std::string text;
  ASSERT_TRUE(DefaultEnv()->ReadFile(path, 1000, &text, nullptr));
  const Result<InstanceLockRecord> record = ReadInstanceLock(path, nullptr);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->malformed) << text;
  EXPECT_EQ(record->last_judged_minute, 29437202);
  std::string expected = std::to_string(record->pid) + "\n29437202";
  expected.resize(kInstanceLockRecordBytes - 1, ' ');
  EXPECT_EQ(text, expected + "\n");
}

}  // namespace
}  // namespace sh
