#include "platform/posix_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_env.h"
#include "testing/scoped_env.h"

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
  PosixEnv env;
  int64_t before = static_cast<int64_t>(time(nullptr));
  int64_t now = env.NowMicros();
  int64_t after = static_cast<int64_t>(time(nullptr));
  EXPECT_GE(now / 1000000, before);
  EXPECT_LE(now / 1000000, after);
}

TEST(PosixEnvTest, SleepWaitsOnTheMonotonicClock) {
  PosixEnv env;
  int64_t start = env.MonotonicMicros();
  env.SleepForMicros(20000);
  int64_t slept = env.MonotonicMicros() - start;
  EXPECT_GE(slept, 20000);
  EXPECT_LT(slept, 5000000);
}

TEST(PosixEnvTest, SleepOfNothingReturnsAtOnce) {
  PosixEnv env;
  int64_t start = env.MonotonicMicros();
  env.SleepForMicros(0);
  env.SleepForMicros(-5000000);
  EXPECT_LT(env.MonotonicMicros() - start, 1000000);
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
  std::string error = "untouched";
  std::string deep = dir.path() + "/a/b/c/d";
  ASSERT_TRUE(env.CreateFolders(deep, 0777, &error)) << error;
  EXPECT_TRUE(IsFolder(deep));
  EXPECT_EQ(error, "untouched");
  // Again: already there is success.
  EXPECT_TRUE(env.CreateFolders(deep, 0777, &error)) << error;
  EXPECT_TRUE(env.CreateFolders(deep + "/", 0777, &error)) << error;
  EXPECT_TRUE(env.CreateFolders("/", 0777, &error)) << error;
  EXPECT_TRUE(env.CreateFolders(dir.path(), 0777, nullptr));
  // ".." is the kernel's to resolve.
  ASSERT_TRUE(env.CreateFolders(dir.path() + "/x/../y/z", 0777, &error))
      << error;
  EXPECT_TRUE(IsFolder(dir.path() + "/x"));
  EXPECT_TRUE(IsFolder(dir.path() + "/y/z"));
  // Through a link to a folder.
  ASSERT_EQ(symlink("a", (dir.path() + "/to-a").c_str()), 0);
  EXPECT_TRUE(env.CreateFolders(dir.path() + "/to-a/b/e", 0777, &error))
      << error;
  EXPECT_TRUE(IsFolder(dir.path() + "/a/b/e"));
}

TEST(PosixEnvTest, CreateFoldersGivesTheModeToTheLastFolderOnly) {
  TempDir dir;
  PosixEnv env;
  const mode_t old = umask(022);
  const bool shared = env.CreateFolders(dir.path() + "/p/q", 0777, nullptr);
  const bool mine = env.CreateFolders(dir.path() + "/r/s", 0700, nullptr);
  umask(old);
  ASSERT_TRUE(shared);
  ASSERT_TRUE(mine);
  const struct {
    const char* relative;
    mode_t mode;
  } cases[] = {{"/p", 0755}, {"/p/q", 0755}, {"/r", 0755}, {"/r/s", 0700}};
  for (const auto& c : cases) {
    struct stat st;
    ASSERT_EQ(stat((dir.path() + c.relative).c_str(), &st), 0) << c.relative;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.relative;
  }
  // A folder already there keeps its permissions.
  ASSERT_EQ(chmod((dir.path() + "/r/s").c_str(), 0750), 0);
  EXPECT_TRUE(env.CreateFolders(dir.path() + "/r/s", 0700, nullptr));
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
    std::string error;
    EXPECT_FALSE(env.CreateFolders(dir.path() + "/" + c.relative, 0777, &error))
        << c.relative;
    EXPECT_EQ(error, c.error) << c.relative;
    EXPECT_FALSE(
        env.CreateFolders(dir.path() + "/" + c.relative, 0777, nullptr));
  }
  PosixEnv env;
  std::string error;
  EXPECT_FALSE(env.CreateFolders("", 0777, &error));
  EXPECT_FALSE(error.empty());
}

TEST(PosixEnvTest, ReadFileReadsRegularFiles) {
  TempDir dir;
  PosixEnv env;
  std::string bytes("plist\0bytes\n", 12);
  std::string path = dir.WriteFile("schedule.plist", bytes);
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  ASSERT_EQ(symlink("schedule.plist", (dir.path() + "/link").c_str()), 0);
  for (const std::string& p : {path, dir.path() + "/link"}) {
    std::string contents;
    FileInfo info;
    std::string error;
    ASSERT_TRUE(env.ReadFile(p, 12, &contents, &info, &error)) << error;
    EXPECT_EQ(contents, bytes);
    EXPECT_TRUE(info.exists);
    EXPECT_FALSE(info.is_folder);
    EXPECT_EQ(info.size, 12u);
    EXPECT_EQ(info.mode & 07777, 0604u);
    EXPECT_TRUE(S_ISREG(info.mode));
    EXPECT_EQ(info.uid, geteuid());
  }
  std::string empty_path = dir.WriteFile("empty", "");
  std::string contents = "stale";
  EXPECT_TRUE(env.ReadFile(empty_path, 0, &contents, nullptr, nullptr));
  EXPECT_EQ(contents, "");
}

TEST(PosixEnvTest, ReadFileReadsLargeFilesWhole) {
  TempDir dir;
  PosixEnv env;
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
  std::string path = dir.WriteFile("big", bytes);
  std::string contents;
  std::string error;
  ASSERT_TRUE(env.ReadFile(path, bytes.size(), &contents, nullptr, &error))
      << error;
  EXPECT_EQ(contents, bytes);
  EXPECT_TRUE(env.ReadFile(path, UINT64_MAX, &contents, nullptr, &error));
  EXPECT_EQ(contents, bytes);
  // In pieces: the same bytes, never held whole.
  std::string joined;
  size_t pieces = 0, largest = 0;
  FileInfo info;
  ASSERT_TRUE(env.ReadFileInPieces(
      path, bytes.size(),
      [&](std::string_view piece) {
        joined.append(piece);
        ++pieces;
        largest = std::max(largest, piece.size());
      },
      &info, &error))
      << error;
  EXPECT_EQ(joined, bytes);
  EXPECT_EQ(info.size, bytes.size());
  EXPECT_GT(pieces, 1u);
  EXPECT_LT(largest, bytes.size() / 4);
}

// A file may hold more than fstat said when it was opened (it grew since,
// or it is one of the kernel's, which all say 0 bytes): all of it is read,
// and the limit still holds.
TEST(PosixEnvTest, ReadFileReadsMoreThanFstatSaid) {
  PosixEnv env;
  const std::string path = "/proc/self/status";
  std::string contents;
  FileInfo info;
  std::string error;
  ASSERT_TRUE(env.ReadFile(path, 1 << 20, &contents, &info, &error)) << error;
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(contents.rfind("Name:", 0), 0u) << contents.substr(0, 40);
  EXPECT_GT(contents.size(), 4096u / 4);
  EXPECT_EQ(contents.back(), '\n');
  EXPECT_FALSE(env.ReadFile(path, 100, &contents, nullptr, &error));
  EXPECT_EQ(error, "File too large");
  size_t taken = 0;
  EXPECT_FALSE(env.ReadFileInPieces(
      path, 100, [&](std::string_view piece) { taken += piece.size(); },
      nullptr, &error));
  EXPECT_EQ(error, "File too large");
  EXPECT_LE(taken, 100u);
  // Several times the room first made for it.
  ASSERT_TRUE(
      env.ReadFile("/proc/self/smaps", 1 << 24, &contents, nullptr, &error))
      << error;
  EXPECT_GT(contents.size(), 16384u);
  EXPECT_EQ(contents.back(), '\n');
}

struct ReadFailure {
  const char* name;
  const char* error;
};

TEST(PosixEnvTest, ReadFileRefusesWhatIsNotAFileOrTooLarge) {
  TempDir dir;
  PosixEnv env;
  dir.WriteFile("big", "0123456789");
  dir.WriteFile("folder/inside", "");
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("nowhere", (dir.path() + "/dangling").c_str()), 0);
  const ReadFailure cases[] = {
      {"missing", "No such file or directory"},
      {"dangling", "No such file or directory"},
      {"big/under", "Not a directory"},
      {"folder", "Is a directory"},
      // No writer: a blocking open would hang here.
      {"fifo", "Not a regular file"},
      {"big", "File too large"},
  };
  for (const ReadFailure& c : cases) {
    std::string contents = "untouched";
    std::string error;
    EXPECT_FALSE(
        env.ReadFile(dir.path() + "/" + c.name, 9, &contents, nullptr, &error))
        << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(contents, "untouched") << c.name;
    EXPECT_FALSE(
        env.ReadFile(dir.path() + "/" + c.name, 9, nullptr, nullptr, nullptr));
    error.clear();
    EXPECT_FALSE(env.ReadFileInPieces(
        dir.path() + "/" + c.name, 9,
        [&](std::string_view) { ADD_FAILURE() << c.name; }, nullptr, &error));
    EXPECT_EQ(error, c.error) << c.name;
  }
  // The folder's facts are still reported.
  FileInfo info;
  EXPECT_FALSE(
      env.ReadFile(dir.path() + "/folder", 9, nullptr, &info, nullptr));
  EXPECT_TRUE(info.exists);
  EXPECT_TRUE(info.is_folder);
}

TEST(PosixEnvTest, ReadFileOpensNoInheritableDescriptor) {
  TempDir dir;
  PosixEnv env;
  std::string path = dir.WriteFile("f", "x");
  // The descriptor is closed again, so the next one gets the same number.
  int before = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  close(before);
  ASSERT_TRUE(env.ReadFile(path, 10, nullptr, nullptr, nullptr));
  int after = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(after, before);
  close(after);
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
