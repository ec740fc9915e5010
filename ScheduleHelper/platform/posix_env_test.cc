#include "platform/posix_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_processes.h"
#include "testing/fake_env.h"
#include "testing/scoped_env.h"
#include "testing/system_calls.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace sh {
namespace {

PosixEnv::Options RootedOptions(const std::string& root) {
  PosixEnv::Options options;
  options.home = root + "/home";
  return options;
}

// The value, or the failure shown as text so a comparison with it fails.
std::string Shown(const Result<std::string>& result) {
  return result.ok() ? result.value() : "(failed: " + result.error() + ")";
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --- Clock -----------------------------------------------------------------

TEST(PosixEnvTest, NowMicrosIsTheWallClock) {
  // Read with clock_gettime on both sides: time() reads a coarser clock
  // that may lag the fine one by a tick, across a second's edge too.
  auto wall_micros = [] {
    struct timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  };
  PosixEnv env;
  const int64_t before = wall_micros();
  const int64_t now = env.NowMicros();
  const int64_t after = wall_micros();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

// At least the time asked passes; what bounds it from above is the timer
// it arms, which is read back rather than timed: a sleep ended at once by a
// stop signal leaves its timer with at most the time asked to run.
TEST(PosixEnvTest, SleepWaitsOnTheMonotonicClock) {
  PosixEnv env;
  int64_t start = env.MonotonicMicros();
  env.SleepForMicros(20000);
  EXPECT_GE(env.MonotonicMicros() - start, 20000);

  const ChildOutcome child = RunInChild([](std::string* report) {
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigaction(SIGTERM, &action, nullptr);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    raise(SIGTERM);  // pending: the sleep takes it and ends
    PosixEnv env;
    env.SleepForMicros(20000);
    // The timer's fdinfo: "it_value: (seconds, nanoseconds)" left. Its
    // descriptor is the newest timer (the parent's are inherited).
    for (int fd = 255; fd >= 3; --fd) {
      FILE* f = fopen(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), "r");
      if (f == nullptr) continue;
      char line[256];
      long long seconds = -1, nanos = -1;
      while (fgets(line, sizeof line, f) != nullptr) {
        sscanf(line, "it_value: (%lld, %lld)", &seconds, &nanos);
      }
      fclose(f);
      if (seconds < 0) continue;
      *report =
          std::to_string(seconds) + " s " + std::to_string(nanos) + " ns left";
      return seconds == 0 && nanos <= 20000000 ? 0 : 1;
    }
    *report = "no timer";
    return 2;
  });
  EXPECT_TRUE(child.Succeeded()) << child.Describe();
}

// A sleep of nothing returns without a system call, so without waiting.
TEST(PosixEnvTest, SleepOfNothingReturnsAtOnce) {
  const ChildOutcome child = RunInChild([](std::string* report) {
    PosixEnv env;
    std::string error;
    if (!ForbidSystemCalls({{SYS_ppoll},
                            {SYS_timerfd_create},
                            {SYS_timerfd_settime},
                            {SYS_clock_nanosleep},
                            {SYS_nanosleep}},
                           &error)) {
      *report = error;
      return 77;
    }
    env.SleepForMicros(0);
    env.SleepForMicros(-5000000);
    return 0;
  });
  if (child.exit_code == 77) GTEST_SKIP() << child.report;
  EXPECT_TRUE(child.Succeeded()) << child.Describe();
}

// Between two passes the helper makes two calls: arm the timer, wait. The
// signal mask is asked at the first sleep, and a fired timer is not read:
// arming it again clears it, so the next sleep still waits its time.
TEST(PosixEnvTest, SleepsAfterTheFirstArmTheTimerAndWaitOnly) {
  const ChildOutcome child = RunInChild([](std::string* report) {
    PosixEnv env;
    env.SleepForMicros(2000);
    std::string error;
    if (!ForbidSystemCalls({{SYS_rt_sigprocmask}, {SYS_read}}, &error)) {
      *report = error;
      return 77;
    }
    for (int i = 0; i < 3; ++i) {
      const int64_t start = env.MonotonicMicros();
      env.SleepForMicros(20000);
      if (env.MonotonicMicros() - start < 20000) return 1 + i;
    }
    return 0;
  });
  if (child.exit_code == 77) GTEST_SKIP() << child.report;
  EXPECT_TRUE(child.Succeeded()) << child.Describe();
}

// --- Local time ------------------------------------------------------------

TEST(PosixEnvTest, ToLocalTimeSeesAZoneChangedSinceTheLastReading) {
  ScopedTimeZone zone("UTC");  // puts the zone back after the test
  PosixEnv env;
  const int64_t noon = 1797422400LL * 1000000;  // 2026-12-16 12:00 UTC
  EXPECT_EQ(env.ToLocalTime(noon).hour, 12);
  // Changed the way a new /etc/localtime would be: nobody calls tzset().
  setenv("TZ", "Asia/Tokyo", 1);
  const LocalTime tokyo = env.ToLocalTime(noon);
  EXPECT_EQ(tokyo.hour, 21);
  EXPECT_EQ(tokyo.utc_offset_seconds, 9 * 3600);
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(env.ToLocalTime(noon).hour, 12);
}

// Without TZ, looking for a new zone is a stat of /etc/localtime: a pass
// reads local time three times and pays for one look.
TEST(PosixEnvTest, ReadingsCloseTogetherLookForANewZoneOnce) {
  const ChildOutcome child = RunInChild([](std::string* report) {
    unsetenv("TZ");
    PosixEnv env;
    const int64_t noon = 1797422400LL * 1000000;
    const int hour = env.ToLocalTime(noon).hour;
    std::string error;
    if (!ForbidSystemCalls(StatCalls(), &error)) {
      *report = error;
      return 77;
    }
    for (int i = 0; i < 3; ++i) {
      if (env.ToLocalTime(noon).hour != hour) return 1;
    }
    return 0;
  });
  if (child.exit_code == 77) GTEST_SKIP() << child.report;
  EXPECT_TRUE(child.Succeeded()) << child.Describe();
}

// --- First weekday ---------------------------------------------------------

TEST(PosixEnvTest, FirstWeekdayOptionWins) {
  PosixEnv::Options options;
  options.first_weekday = 3;
  PosixEnv env(options);
  EXPECT_EQ(env.FirstWeekday(), 3);
}

// --- Files -----------------------------------------------------------------

TEST(PosixEnvTest, FileExistsCountsEveryEntry) {
  TempDir dir;
  PosixEnv env;
  std::string file = dir.WriteFile("file", "x");
  ASSERT_EQ(symlink("missing-target", (dir.path() + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("file", (dir.path() + "/link").c_str()), 0);
  EXPECT_TRUE(env.FileExists(file));
  EXPECT_TRUE(env.FileExists(dir.path()));
  EXPECT_TRUE(env.FileExists(dir.path() + "/dangling"));
  EXPECT_TRUE(env.FileExists(dir.path() + "/link"));
  EXPECT_FALSE(env.FileExists(dir.path() + "/missing"));
  EXPECT_FALSE(env.FileExists(file + "/under-a-file"));
  EXPECT_FALSE(env.FileExists(""));
}

TEST(PosixEnvTest, StatFollowsLinks) {
  TempDir dir;
  PosixEnv env;
  std::string file = dir.WriteFile("file", "12345");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(symlink("file", (dir.path() + "/link").c_str()), 0);
  ASSERT_EQ(symlink("nothing", (dir.path() + "/dangling").c_str()), 0);

  for (const std::string& path : {file, dir.path() + "/link"}) {
    FileInfo info = env.Stat(path);
    EXPECT_TRUE(info.exists) << path;
    EXPECT_FALSE(info.is_folder) << path;
    EXPECT_EQ(info.size, 5u) << path;
    EXPECT_TRUE(S_ISREG(info.mode)) << path;
    EXPECT_EQ(info.mode & 07777, 0640u) << path;
    EXPECT_EQ(info.uid, geteuid()) << path;
  }
  FileInfo folder = env.Stat(dir.path());
  EXPECT_TRUE(folder.exists);
  EXPECT_TRUE(folder.is_folder);
  EXPECT_TRUE(S_ISDIR(folder.mode));
  EXPECT_FALSE(env.Stat(dir.path() + "/dangling").exists);
  EXPECT_FALSE(env.Stat(dir.path() + "/missing").exists);
}

TEST(PosixEnvTest, CreateFoldersMakesEveryLevel) {
  TempDir dir;
  PosixEnv env;
  std::string deep = dir.path() + "/a/b/c/d";
  const Status made = env.CreateFolders(deep, 0777);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(IsFolder(deep));
  EXPECT_EQ(made.error(), "");
  // Again: already there is success.
  EXPECT_TRUE(env.CreateFolders(deep, 0777).ok());
  EXPECT_TRUE(env.CreateFolders(deep + "/", 0777).ok());
  EXPECT_TRUE(env.CreateFolders("/", 0777).ok());
  EXPECT_TRUE(env.CreateFolders(dir.path(), 0777));
  // ".." is the kernel's to resolve.
  ASSERT_TRUE(env.CreateFolders(dir.path() + "/x/../y/z", 0777).ok());
  EXPECT_TRUE(IsFolder(dir.path() + "/x"));
  EXPECT_TRUE(IsFolder(dir.path() + "/y/z"));
  // Through a link to a folder.
  ASSERT_EQ(symlink("a", (dir.path() + "/to-a").c_str()), 0);
  EXPECT_TRUE(env.CreateFolders(dir.path() + "/to-a/b/e", 0777).ok());
  EXPECT_TRUE(IsFolder(dir.path() + "/a/b/e"));
}

// Every folder made gets the mode: a private one exactly, whatever the
// umask (002 would otherwise open a shared one to the group; 0277 would
// close a private one to its owner).
TEST(PosixEnvTest, CreateFoldersGivesTheModeToEveryFolderItMakes) {
  TempDir dir;
  PosixEnv env;
  mode_t old = umask(002);
  const bool shared = env.CreateFolders(dir.path() + "/p/q", 0777).ok();
  const bool mine = env.CreateFolders(dir.path() + "/r/s", 0700).ok();
  umask(0277);
  const bool closed = env.CreateFolders(dir.path() + "/c/d", 0700).ok();
  umask(old);
  ASSERT_TRUE(shared);
  ASSERT_TRUE(mine);
  ASSERT_TRUE(closed);
  const struct {
    const char* relative;
    mode_t mode;
  } cases[] = {{"/p", 0775},   {"/p/q", 0775}, {"/r", 0700},
               {"/r/s", 0700}, {"/c", 0700},   {"/c/d", 0700}};
  for (const auto& c : cases) {
    struct stat st;
    ASSERT_EQ(stat((dir.path() + c.relative).c_str(), &st), 0) << c.relative;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.relative;
  }
  // A folder already there keeps its permissions.
  ASSERT_EQ(chmod((dir.path() + "/r/s").c_str(), 0750), 0);
  EXPECT_TRUE(env.CreateFolders(dir.path() + "/r/s", 0700));
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/r/s").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

struct BlockedCase {
  const char* relative;  // below the temporary folder, where "file" is a file
  const char* error;
};

TEST(PosixEnvTest, CreateFoldersFailsWhereAFileStands) {
  const BlockedCase cases[] = {
      {"file", "File exists"},
      {"file/x", "Not a directory"},
      {"file/x/y", "Not a directory"},
      {"ok/file", "File exists"},
      {"ok/file/deeper", "Not a directory"},
      {"ok/dangling/x", "No such file or directory"},
  };
  for (const BlockedCase& c : cases) {
    TempDir dir;
    PosixEnv env;
    dir.WriteFile("file", "plain");
    dir.WriteFile("ok/file", "plain");
    ASSERT_EQ(symlink("nowhere/deep", (dir.path() + "/ok/dangling").c_str()),
              0);
    const Status made = env.CreateFolders(dir.path() + "/" + c.relative, 0777);
    EXPECT_FALSE(made.ok()) << c.relative;
    EXPECT_EQ(made.error(), c.error) << c.relative;
    EXPECT_FALSE(env.CreateFolders(dir.path() + "/" + c.relative, 0777));
  }
  PosixEnv env;
  const Status made = env.CreateFolders("", 0777);
  EXPECT_FALSE(made.ok());
  EXPECT_FALSE(made.error().empty());
}

// --- Well-known folders ----------------------------------------------------

TEST(PosixEnvTest, HomeFolderSources) {
  {
    PosixEnv::Options options;
    options.home = "/given/home";
    ScopedEnvVar home("HOME", "/env/home");
    EXPECT_EQ(Shown(PosixEnv(options).HomeFolder()), "/given/home");
  }
  {
    ScopedEnvVar home("HOME", "/env/home");
    EXPECT_EQ(Shown(PosixEnv().HomeFolder()), "/env/home");
  }
  {
    // Without HOME the password database answers.
    ScopedEnvVar home("HOME", "");
    std::string from_passwd = Shown(PosixEnv().HomeFolder());
    EXPECT_FALSE(from_passwd.empty());
    EXPECT_EQ(from_passwd[0], '/');
    ScopedEnvVar unset("HOME", std::nullopt);
    EXPECT_EQ(Shown(PosixEnv().HomeFolder()), from_passwd);
    // A relative HOME would put folders below the working folder: it counts
    // as no HOME at all.
    for (const char* relative : {"home", ".", "~", "../x"}) {
      ScopedEnvVar home_relative("HOME", relative);
      EXPECT_EQ(Shown(PosixEnv().HomeFolder()), from_passwd) << relative;
    }
  }
}

struct SupportPathCase {
  const char* xdg;
  const char* home;
  const char* expected;
};

TEST(PosixEnvTest, ApplicationSupportPathFor) {
  const SupportPathCase cases[] = {
      {"/data/home", "/home/u", "/data/home"},
      {"/data/home/", "/home/u", "/data/home"},
      {"/data/home", "", "/data/home"},
      {"relative/data", "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {nullptr, "/home/u/", "/home/u/.local/share"},
      {nullptr, "", ""},
      {"relative", "", ""},
  };
  for (const SupportPathCase& c : cases) {
    EXPECT_EQ(ApplicationSupportPathFor(c.xdg, c.home), c.expected)
        << "xdg=" << (c.xdg ? c.xdg : "(unset)") << " home=" << c.home;
  }
}

TEST(PosixEnvTest, ApplicationSupportFolderIsFoundNotCreated) {
  TempDir dir;
  ScopedEnvVar xdg("XDG_DATA_HOME", std::nullopt);
  PosixEnv env(RootedOptions(dir.path()));
  EXPECT_EQ(Shown(env.ApplicationSupportFolder()),
            dir.path() + "/home/.local/share");
  EXPECT_FALSE(env.FileExists(dir.path() + "/home"));
  // What stands at the path is no concern of the lookup.
  dir.WriteFile("home/.local", "a file where a folder must go");
  EXPECT_EQ(Shown(env.ApplicationSupportFolder()),
            dir.path() + "/home/.local/share");
}

TEST(PosixEnvTest, ApplicationSupportFolderHonoursXdgDataHome) {
  TempDir dir;
  {
    ScopedEnvVar xdg("XDG_DATA_HOME", dir.path() + "/xdg/data");
    PosixEnv::Options options;
    options.home = "";  // not needed when XDG_DATA_HOME says where
    PosixEnv env(options);
    EXPECT_EQ(Shown(env.ApplicationSupportFolder()), dir.path() + "/xdg/data");
    EXPECT_FALSE(IsFolder(dir.path() + "/xdg"));
  }
  {
    ScopedEnvVar xdg("XDG_DATA_HOME", "not/absolute");
    PosixEnv env(RootedOptions(dir.path()));
    EXPECT_EQ(Shown(env.ApplicationSupportFolder()),
              dir.path() + "/home/.local/share");
  }
  {
    PosixEnv::Options options = RootedOptions(dir.path());
    options.app_support_root = dir.path() + "/given/root";
    ScopedEnvVar xdg("XDG_DATA_HOME", dir.path() + "/xdg/data");
    PosixEnv env(options);
    EXPECT_EQ(Shown(env.ApplicationSupportFolder()),
              dir.path() + "/given/root");
    EXPECT_FALSE(IsFolder(dir.path() + "/given"));
  }
}

TEST(PosixEnvTest, ApplicationSupportFolderWithoutAHome) {
  ScopedEnvVar xdg("XDG_DATA_HOME", "relative/is/ignored");
  PosixEnv::Options options;
  options.home = "";
  PosixEnv env(options);
  const Result<std::string> home = env.HomeFolder();
  ASSERT_FALSE(home.ok());
  const Result<std::string> support = env.ApplicationSupportFolder();
  ASSERT_FALSE(support.ok());
  EXPECT_EQ(support.error(), home.error());
}

struct BundleCase {
  const char* executable;
  const char* bundle;
};

TEST(PosixEnvTest, BundlePathForExecutable) {
  const BundleCase cases[] = {
      {"/x/Host.app/Contents/Library/LoginItems/ScheduleHelper.app/Contents/"
       "MacOS/ScheduleHelper",
       "/x/Host.app/Contents/Library/LoginItems/ScheduleHelper.app"},
      {"/Apps/Helper.app/Contents/MacOS/Helper", "/Apps/Helper.app"},
      {"Helper.app/Contents/MacOS/Helper", "Helper.app"},
      {"/usr/bin/foo", "/usr/bin"},
      {"/foo", "/"},
      {"/x/.app/Contents/MacOS/h", "/x/.app/Contents/MacOS"},
      {"/x/Helper.app/MacOS/h", "/x/Helper.app/MacOS"},
      {"/x/Helper.app/Contents/Resources/h",
       "/x/Helper.app/Contents/Resources"},
      {"/x/Helper.App/Contents/MacOS/h", "/x/Helper.App/Contents/MacOS"},
  };
  for (const BundleCase& c : cases) {
    EXPECT_EQ(BundlePathForExecutable(c.executable), c.bundle) << c.executable;
  }
}

TEST(PosixEnvTest, BundlePathDefaultsToTheRunningExecutable) {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  ASSERT_GT(n, 0);
  std::string exe(buffer, static_cast<size_t>(n));
  EXPECT_EQ(PosixEnv().BundlePath(), exe.substr(0, exe.rfind('/')));
  PosixEnv::Options options;
  options.bundle_path = "/given/ScheduleHelper.app";
  EXPECT_EQ(PosixEnv(options).BundlePath(), "/given/ScheduleHelper.app");
}

TEST(PosixEnvTest, DefaultEnvIsOneObject) {
  Env* env = DefaultEnv();
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env, DefaultEnv());
  EXPECT_NE(dynamic_cast<PosixEnv*>(env), nullptr);
}

}  // namespace
}  // namespace sh
