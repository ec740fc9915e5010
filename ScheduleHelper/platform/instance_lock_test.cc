#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testing/fake_env.h"

namespace sh {
namespace {

// True when the lock was taken; false when another holds it or it failed.
bool Acquired(const Result<bool>& taken) { return taken.ok() && *taken; }

TEST(InstanceLockPathTest, RuntimeFolderPerEditionElseTheSupportFolder) {
  EXPECT_EQ(InstanceLockPath("/run/user/7", "com.x", "/s"),
            "/run/user/7/ScheduleHelper-com.x.lock");
  EXPECT_EQ(InstanceLockPath("", "com.x", "/s"), "/s/ScheduleHelper.lock");
  EXPECT_EQ(InstanceLockPath("run", "com.x", "/s"), "/s/ScheduleHelper.lock");
  EXPECT_EQ(InstanceLockPath("/run", "", "/s"), "/s/ScheduleHelper.lock");
  EXPECT_EQ(InstanceLockPath("", "com.x", ""), "");
  EXPECT_EQ(InstanceLockPath("", "com.x", "s"), "");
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
  // Without a file there is no record, and that says why.
  record = ReadInstanceLock(dir.path() + "/none", &held);
  ASSERT_FALSE(record.ok());
  EXPECT_EQ(record.error(), "No such file or directory");
  EXPECT_FALSE(held);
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

TEST(InstanceLockTest, WhatCannotBeALockSaysWhy) {
  TempDir dir;
  dir.WriteFile("plain", "x");
  ASSERT_EQ(mkdir((dir.path() + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("plain", (dir.path() + "/link").c_str()), 0);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"", "no folder for the lock file"},
      {dir.path() + "/plain/lock", "Not a directory"},
      {dir.path() + "/folder", "Is a directory"},
      {dir.path() + "/fifo", "Invalid argument"},
      {dir.path() + "/link", "Too many levels of symbolic links"},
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

}  // namespace
}  // namespace sh
