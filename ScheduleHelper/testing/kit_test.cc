// The test kit's own promises, which every other test leans on.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/child_processes.h"
#include "testing/failure.h"
#include "testing/fake_env.h"
#include "testing/gtest_support.h"
#include "testing/processes.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(TempDirTest, RemovesEverythingInsideButNothingALinkLeadsTo) {
  TempDir outside;
  const std::string kept = outside.WriteFile("kept", "x");
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    EXPECT_EQ(ReadFileBytes(dir.WriteFile("a/b/c", "bytes")), "bytes");
    ASSERT_EQ(symlink(outside.path().c_str(), dir.At("link").c_str()), 0);
    EXPECT_EQ(ListFolder(path), (std::vector<std::string>{"a", "link"}));
  }
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(ReadFileBytes(kept), "x");
}

TEST(KitFailureTest, FailsTheRunningTestWithItsMessage) {
  try {
    WriteFileBytes(TempDir().WriteFile("plain", "x") + "/below", "y");
    ADD_FAILURE() << "a path under a file was written";
  } catch (const KitError& error) {
    EXPECT_NE(std::string(error.what()).find("/plain"), std::string::npos)
        << error.what();
  }
}

TEST(ChildProcessesTest, GatedChildrenWaitThenReportHowTheyEnded) {
  TempDir dir;
  ChildProcesses children;
  for (int i = 0; i < 3; ++i) {
    children.Start([&, i](std::string* report) {
      WriteFileBytes(dir.At(std::to_string(i)), "ran");
      *report = "child " + std::to_string(i);
      return i;
    });
  }
  usleep(100 * 1000);  // time enough for a child the gate did not hold
  EXPECT_TRUE(ListFolder(dir.path()).empty());
  const std::vector<ChildOutcome> outcomes = children.WaitAll();
  ASSERT_EQ(outcomes.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(outcomes[i].exit_code, i);
    EXPECT_EQ(outcomes[i].report, "child " + std::to_string(i));
  }
  EXPECT_TRUE(outcomes[0].Succeeded());
  EXPECT_FALSE(outcomes[1].Succeeded());
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"0", "1", "2"}));

  const ChildOutcome killed = RunInChild([](std::string*) {
    raise(SIGKILL);
    return 0;
  });
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_FALSE(killed.Succeeded());
  EXPECT_EQ(killed.Describe(), "killed by signal 9");
}

TEST(ChildProcessesTest, ChildrenNotWaitedForAreKilledAndCollected) {
  {
    ChildProcesses children;
    children.Start([](std::string*) {
      pause();
      return 0;
    });
    children.Release();
    EXPECT_EQ(ChildrenOf(getpid(), false).size(), 1u);
  }
  EXPECT_TRUE(ChildrenOf(getpid(), false).empty());
}

TEST(ScopedEnvTest, PutsBackWhatWasThere) {
  ScopedEnvVar base("SH_KIT_VALUE", "before");
  {
    ScopedEnvVar unset("SH_KIT_VALUE", std::nullopt);
    EXPECT_EQ(getenv("SH_KIT_VALUE"), nullptr);
  }
  EXPECT_STREQ(getenv("SH_KIT_VALUE"), "before");

  FakeEnv env(TempDir().path());
  env.use_real_local_time = true;
  {
    ScopedTimeZone zone("Asia/Kolkata");
    EXPECT_EQ(env.ToLocalTime(0).utc_offset_seconds, 5 * 3600 + 1800);
  }
  {
    ScopedTimeZone zone("UTC");
    EXPECT_EQ(env.ToLocalTime(0).utc_offset_seconds, 0);
  }
}

TEST(FakeEnvTest, FakesTheClockLogAndLauncherAndKeepsFilesBelowItsRoot) {
  TempDir root;
  FakeEnv env(root.path());
  env.SetUtc(2026, 12, 16, 10, 30, 0);
  env.advance_per_read_micros = 7;
  EXPECT_EQ(env.NowMicros(), MicrosFromUtc(2026, 12, 16, 10, 30, 0));
  EXPECT_EQ(env.MonotonicMicros(), 7);
  env.SleepForMicros(3);
  EXPECT_EQ(env.now_micros, MicrosFromUtc(2026, 12, 16, 10, 30, 0) + 10);
  EXPECT_EQ(env.ToLocalTime(env.now_micros).hour, 10);  // UTC

  env.Log("line");
  EXPECT_EQ(env.log_lines, std::vector<std::string>{"line"});
  LaunchRequest request;
  request.path = "/bin/false";
  const Result<long> pid = env.Launch(request);
  ASSERT_TRUE(pid.ok());
  EXPECT_EQ(*pid, 1000);
  env.launch_error = "refused";
  const Result<long> refused = env.Launch(request);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "refused");
  ASSERT_EQ(env.launches.size(), 1u);
  EXPECT_TRUE(env.posix()->last_started_pid() < 0);  // nothing really ran

  EXPECT_EQ(env.ApplicationSupportFolder().value(),
            root.At("home/.local/share"));
  EXPECT_EQ(env.HomeFolder().value(), root.At("home"));
  EXPECT_EQ(env.RuntimeFolder(), "");
}

}  // namespace
}  // namespace sh
