#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testing/fake_env.h"

namespace sh {
namespace {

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
  ASSERT_TRUE(first.TryAcquire(&holder, &error)) << error;
  EXPECT_EQ(first.LastJudgedMinute(), std::nullopt);
  // flock belongs to the open file, so a second open in this very process
  // is turned away just as another process would be.
  InstanceLock second(path);
  EXPECT_FALSE(second.TryAcquire(&holder, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(holder, getpid());
  bool held = false;
  std::optional<InstanceLockRecord> record = ReadInstanceLock(path, &held);
  ASSERT_TRUE(record);
  EXPECT_TRUE(held);
  EXPECT_EQ(record->pid, getpid());
  EXPECT_EQ(record->last_judged_minute, std::nullopt);

  ASSERT_TRUE(first.RecordJudgedMinute(29437200, &error)) << error;
  record = ReadInstanceLock(path, &held);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->last_judged_minute, 29437200);
}

TEST(InstanceLockTest, ASuccessorTakesOverAndKnowsTheLastMinute) {
  TempDir dir;
  const std::string path = dir.path() + "/lock";
  std::string error;
  {
    InstanceLock first(path);
    ASSERT_TRUE(first.TryAcquire(nullptr, &error));
    ASSERT_TRUE(first.RecordJudgedMinute(123456789012, &error));
    ASSERT_TRUE(first.RecordJudgedMinute(7, &error));  // shorter record
  }
  bool held = true;
  ASSERT_TRUE(ReadInstanceLock(path, &held));
  EXPECT_FALSE(held);
  InstanceLock next(path);
  ASSERT_TRUE(next.TryAcquire(nullptr, &error)) << error;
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
    if (!lock.TryAcquire(nullptr, nullptr)) _exit(1);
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
  EXPECT_FALSE(mine.TryAcquire(&holder, nullptr));
  EXPECT_EQ(holder, child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(mine.TryAcquire(&holder, nullptr));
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
    std::string error;
    EXPECT_FALSE(lock.TryAcquire(nullptr, &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock.RecordJudgedMinute(1, &error));
  }
}

}  // namespace
}  // namespace sh
