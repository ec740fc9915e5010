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
#include "helper_life.h"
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
class StatusTest : public SupportFolderTest {
 protected:
  StatusTest()
      : SupportFolderTest(kNow),
        zone_("UTC"),
        config_("XDG_CONFIG_HOME", std::nullopt) {
    options_.proc_root = dir_.At("proc");
    options_.system_root = dir_.At("root");
    options_.ticks_per_second = 100;
    helper_ = dir_.At(
        "Host.app/Contents/Library/LoginItems/ScheduleHelper.app/Contents/"
        "MacOS/ScheduleHelper");
    host_ = dir_.At("Host.app/Contents/MacOS/Corvada Fundix for MySQL");
    WriteFileBytes(host_, "#!/bin/sh\n", 0755);
    dir_.WriteFile("proc/stat", "btime 1765880000\n");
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
  StatusOptions options_;
  std::string helper_, host_;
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
  dir_.WriteFile(std::string(kProductFolder) + "/schedule.plist",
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
  dir_.WriteFile(std::string(kProductFolder) + "/schedule.plist",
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

// The package enables the unit for every user; only a user's mask opts
// out, and status says which holds.
TEST_F(StatusTest, SaysWhichOptOutIsInForce) {
  const std::string unit = "/usr/lib/systemd/user/schedulehelper.service";
  const std::string global = "root/etc/systemd/user/default.target.wants";
  fs::create_directories(dir_.At(global));
  fs::create_symlink(unit, dir_.At(global + "/schedulehelper.service"));
  const std::string own = "home/.config/systemd/user";
  fs::create_directories(dir_.At(own + "/default.target.wants"));
  // Each step adds to the one before.
  struct Step {
    const char* what;
    std::string link, target, expected;
  } steps[] = {
      {"enabled for every user", "", "",
       "opt-out: none; enabled for every user, which `systemctl --user "
       "disable` does not undo (to opt out: systemctl --user mask --now "
       "schedulehelper.service)\n"},
      {"the user's own link too",
       own + "/default.target.wants/schedulehelper.service", unit,
       "opt-out: none (to opt out: systemctl --user mask --now "
       "schedulehelper.service)\n"},
      {"masked by the user", own + "/schedulehelper.service", "/dev/null",
       "opt-out: masked, in force (to undo: systemctl --user unmask "
       "schedulehelper.service)\n"},
  };
  for (const Step& c : steps) {
    SCOPED_TRACE(c.what);
    if (!c.link.empty()) fs::create_symlink(c.target, dir_.At(c.link));
    int status = -1;
    const std::string out = Report(&status);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
  }
}

// What the helper did at its last start and stop, from the record it keeps
// beside the lock.
TEST_F(StatusTest, TellsTheLastStartAndStop) {
  int status = -1;
  EXPECT_NE(Report(&status).find("last start: none on record\n"),
            std::string::npos);
  const std::string start =
      "ScheduleHelper 1.0.0 started (pid 42): support folder \"/s\", zone "
      "\"Europe/Berlin\" (/etc/localtime), LC_TIME \"C\" (none set), "
      "schedule: 3 jobs";
  const std::string stop =
      "ScheduleHelper (pid 42) stopping on SIGTERM: 1 job left running: "
      "\"backup\"";
  LifeRecord record;
  record.start = LifeEvent{kNow * 1000000 - 3600 * 1000000LL, start};
  WriteFileBytes(LifeRecordPath(support_), FormatLifeRecord(record), 0600);
  std::string out = Report(&status);
  EXPECT_NE(out.find("last start: 2025-12-16 09:30 +0000: " + start + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("last stop: none since: it ended without stopping"),
            std::string::npos)
      << out;
  record.stop = LifeEvent{kNow * 1000000 - 60 * 1000000LL, stop};
  WriteFileBytes(LifeRecordPath(support_), FormatLifeRecord(record), 0600);
  out = Report(&status);
  EXPECT_NE(out.find("last stop: 2025-12-16 10:29 +0000: " + stop + "\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace sh::inspect
