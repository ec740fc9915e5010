#include "status.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "edition/support_folders.h"
#include "inspect_test_util.h"
#include "platform/instance_lock.h"

namespace sh::inspect {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1765881000;  // 2025-12-16 10:30 UTC, a whole minute

std::string OwnUserName() {
  const struct passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_name : "";
}

// A home with a support folder, a host bundle whose helper "runs" as this
// test process (it holds the lock), and a /proc and system tree of its own.
class StatusTest : public ::testing::Test {
 protected:
  StatusTest() : zone_("UTC"), config_("XDG_CONFIG_HOME", std::nullopt) {
    options_.proc_root = dir_.At("proc");
    options_.system_root = dir_.At("root");
    options_.ticks_per_second = 100;
    PosixEnv::Options env_options = OptionsWith(0);
    env_options.home = dir_.At("home");
    env_options.app_support_root = dir_.At("home/.local/share");
    env_ = std::make_unique<InspectEnv>(env_options);
    support_ = CorvadaApplicationSupportFolder(env_.get(), 1);
    fs::create_directories(support_);
    helper_ = dir_.At(
        "Host.app/Contents/Library/LoginItems/ScheduleHelper.app/Contents/"
        "MacOS/ScheduleHelper");
    host_ = dir_.At("Host.app/Contents/MacOS/Corvada Fundix for MySQL");
    WriteFileBytes(host_, "#!/bin/sh\n", 0755);
    dir_.WriteFile("proc/stat", "btime 1765880000\n");
    context_.env = env_.get();
    context_.type = 1;
    context_.now = kNow;
  }

  // A process of ours in the fake /proc.
  void AddProcess(long pid, const std::string& exe, const std::string& env) {
    const std::string folder = "proc/" + std::to_string(pid);
    dir_.WriteFile(folder + "/status",
                   "Uid:\t" + std::to_string(getuid()) + "\t0\t0\t0\n");
    std::string stat = std::to_string(pid) + " (ScheduleHelper) S";
    for (int field = 4; field <= 21; ++field) stat += " 0";
    dir_.WriteFile(folder + "/stat", stat + " 6000 0\n");  // boot + 60 s
    dir_.WriteFile(folder + "/environ", env);
    fs::create_symlink(exe, dir_.At(folder + "/exe"));
  }

  std::string Report(int* status) {
    std::string out;
    *status = StatusReport(options_, context_, &out);
    return out;
  }

  ScopedTimeZone zone_;
  ScopedEnvVar config_;
  TempDir dir_;
  StatusOptions options_;
  std::unique_ptr<InspectEnv> env_;
  Context context_;
  std::string support_, helper_, host_;
};

TEST_F(StatusTest, AnswersFromTheRunningHelper) {
  InstanceLock lock(InstanceLockPath(support_));
  const Result<bool> taken = lock.TryAcquire(nullptr);
  ASSERT_TRUE(taken && *taken);
  std::string error;
  ASSERT_TRUE(lock.RecordJudgedMinute(kNow / 60 + 2, &error)) << error;
  const long pid = getpid();
  AddProcess(pid, helper_,
             std::string("TZ=Europe/Berlin\0LANG=de_DE.UTF-8\0", 34));
  AddProcess(pid + 1, helper_, "");
  dir_.WriteFile(
      "home/.local/share/Quillbrook Labs/Corvada CC/"
      "Corvada for MySQL/schedule.plist",
      ScheduleXml("<key>Jobs</key><dict/>"));
  fs::permissions(support_ + "/schedule.plist", fs::perms(0600));

  int status = -1;
  const std::string out = Report(&status);
  for (const std::string& line : {
           "helper: running, pid " + std::to_string(pid) +
               ", since 2025-12-16 10:14 +0000\n",
           "executable: \"" + helper_ + "\"\n",
           std::string("time zone: TZ=\"Europe/Berlin\"\n"),
           std::string("week (LC_TIME): \"de_DE.UTF-8\" (from LANG)\n"),
           "another helper: pid " + std::to_string(pid + 1) +
               ", waiting for the lock",
           std::string("last judged: 2025-12-16 10:32 +0000\n"),
           std::string("warning: the last judged minute is 2 minutes ahead "
                       "of the clock"),
           std::string("schedule file (judged now by the helper's rules): "
                       "accepted, 0 jobs\n"),
           // The running helper's own bundle names the host.
           "host: " + host_ + "\n",
           std::string("logged out: linger is off: "),
           std::string("at login: schedulehelper.service is not enabled"),
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
  }
  EXPECT_EQ(status, 0) << out;

  dir_.WriteFile("root/var/lib/systemd/linger/" + OwnUserName(), "");
  fs::create_directories(
      dir_.At("home/.config/systemd/user/default.target.wants"));
  fs::create_symlink("/usr/lib/systemd/user/schedulehelper.service",
                     dir_.At("home/.config/systemd/user/default.target.wants/"
                             "schedulehelper.service"));
  const std::string later = Report(&status);
  EXPECT_NE(later.find("logged out: linger is on"), std::string::npos) << later;
  EXPECT_NE(later.find("at login: schedulehelper.service is enabled"),
            std::string::npos)
      << later;
}

TEST_F(StatusTest, AHelperOutsideABundleStartsNoJob) {
  InstanceLock lock(InstanceLockPath(support_));
  const Result<bool> taken = lock.TryAcquire(nullptr);
  ASSERT_TRUE(taken && *taken);
  std::string error;
  ASSERT_TRUE(lock.RecordJudgedMinute(kNow / 60, &error)) << error;
  AddProcess(getpid(), dir_.At("build/bin/ScheduleHelper"), "");
  dir_.WriteFile(
      "home/.local/share/Quillbrook Labs/Corvada CC/"
      "Corvada for MySQL/schedule.plist",
      ScheduleXml("<key>Jobs</key><dict/>"));
  fs::permissions(support_ + "/schedule.plist", fs::perms(0600));
  int status = -1;
  const std::string out = Report(&status);
  EXPECT_NE(out.find("host: no host executable"), std::string::npos) << out;
  EXPECT_NE(out.find("week (LC_TIME): no locale set"), std::string::npos)
      << out;
  EXPECT_NE(out.find("time zone: TZ not set"), std::string::npos) << out;
  EXPECT_EQ(status, 1);
}

// Whatever became of the record file, the helper holding the lock on the
// folder runs, and the kernel's table of locks names it.
TEST_F(StatusTest, FindsTheHolderWhateverBecameOfTheRecord) {
  InstanceLock lock(InstanceLockPath(support_));
  const Result<bool> taken = lock.TryAcquire(nullptr);
  ASSERT_TRUE(taken && *taken);
  ASSERT_EQ(unlink(InstanceLockPath(support_).c_str()), 0);
  ASSERT_EQ(mkfifo(InstanceLockPath(support_).c_str(), 0600), 0);
  const long pid = getpid();
  AddProcess(pid, helper_, "");
  struct stat folder;
  ASSERT_EQ(stat(support_.c_str(), &folder), 0);
  char line[160];
  snprintf(line, sizeof line,
           "1: FLOCK  ADVISORY  WRITE %ld %02x:%02x:%llu 0 EOF\n", pid,
           major(folder.st_dev), minor(folder.st_dev),
           static_cast<unsigned long long>(folder.st_ino));
  dir_.WriteFile(
      "proc/locks",
      std::string("1: -> FLOCK  ADVISORY  WRITE 99 00:01:2 0 EOF\n") + line);
  int status = -1;
  const std::string out = Report(&status);
  EXPECT_NE(out.find("helper: running, pid " + std::to_string(pid)),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("not running"), std::string::npos) << out;
}

TEST_F(StatusTest, NoHelperRunning) {
  int status = -1;
  const std::string out = Report(&status);
  EXPECT_NE(out.find("helper: not running for this user\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("another helper"), std::string::npos) << out;
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace sh::inspect
