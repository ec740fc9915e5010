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
#include "jobs.h"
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
    context_.system.proc_root = dir_.At("proc");
    context_.system.system_root = dir_.At("root");
    context_.system.ticks_per_second = 100;
    helper_ = dir_.At(
        "Host.app/Contents/Library/LoginItems/ScheduleHelper.app/Contents/"
        "MacOS/ScheduleHelper");
    host_ = dir_.At("Host.app/Contents/MacOS/Corvada Fundix for MySQL");
    WriteFileBytes(host_, "#!/bin/sh\n", 0755);
    dir_.WriteFile("proc/stat", "btime 1765880000\n");
  }

  void AddProcess(long pid, const std::string& exe, const std::string& env) {
    AddFakeProcess(dir_, pid, exe, env);
  }

  // The answer as text, loaded afresh as the tool loads it; the JSON
  // document in `json_`.
  std::string Report(int* status) {
    std::unique_ptr<InspectEnv> user_env;
    EXPECT_EQ(
        LoadNeeds(StatusCommand().needs, SharedOptions(), &context_, &user_env),
        0);
    std::string out;
    *status = StatusReport(context_, &out, &json_);
    return out;
  }

  ScopedTimeZone zone_;
  ScopedEnvVar config_;
  nlohmann::ordered_json json_;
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
  // The same for scripts.
  EXPECT_EQ(json_["schema_version"], 1);
  EXPECT_EQ(json_["running"], true);
  EXPECT_EQ(json_["pid"], pid);
  EXPECT_EQ(json_["since"], "2025-12-16T10:14:20+00:00");
  EXPECT_EQ(json_["exe"], helper_);
  EXPECT_EQ(json_["zone"]["tz"], "Europe/Berlin");
  EXPECT_EQ(json_["zone"]["name"], "Europe/Berlin");
  EXPECT_EQ(json_["locale"]["value"], "de_DE.UTF-8");
  EXPECT_EQ(json_["locale"]["variable"], "LANG");
  EXPECT_EQ(json_["other_helpers"], nlohmann::json::array({pid + 1}));
  EXPECT_EQ(json_["last_judged"], "2025-12-16T10:32:00+00:00");
  EXPECT_EQ(json_["verdict"]["state"], "accepted");
  EXPECT_EQ(json_["verdict"]["jobs"], 0);
  EXPECT_EQ(json_["host"], host_);
  EXPECT_EQ(json_["linger"], false);
  EXPECT_EQ(json_["enabled"], false);
  EXPECT_EQ(json_["opt_out"], nullptr);
  bool ahead_said = false;
  for (const auto& warning : json_["warnings"]) {
    ahead_said |= warning.get<std::string>().rfind(
                      "the last judged minute is 2 minutes ahead", 0) == 0;
  }
  EXPECT_TRUE(ahead_said) << json_.dump();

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
  EXPECT_EQ(json_["linger"], true);
  EXPECT_EQ(json_["enabled"], true);
}

// A helper that holds the lock but has judged nothing for minutes, runs
// without TZ under a zone /etc/localtime names, with a locale that is not
// installed: each is said.
TEST_F(StatusTest, AStoppedHelperItsSystemZoneAndAMissingLocale) {
  InstanceLock lock(InstanceLockPath(support_));
  const Result<bool> taken = lock.TryAcquire(nullptr);
  ASSERT_TRUE(taken && *taken);
  fs::create_directories(dir_.At("root/etc"));
  fs::create_symlink("../usr/share/zoneinfo/Asia/Tokyo",
                     dir_.At("root/etc/localtime"));
  AddProcess(getpid(), helper_, std::string("LC_TIME=xx_NOWHERE.UTF-8") + '\0');
  const struct {
    int64_t behind;
    bool warned;
  } cases[] = {{0, false}, {2, false}, {3, true}, {90, true}};
  for (const auto& c : cases) {
    std::string error;
    ASSERT_TRUE(lock.RecordJudgedMinute(kNow / 60 - c.behind, &error)) << error;
    int status = -1;
    const std::string out = Report(&status);
    const std::string warning =
        "warning: the last judged minute is " + std::to_string(c.behind) +
        " minutes behind the clock: the helper holds the lock but runs no "
        "pass";
    EXPECT_EQ(out.find(warning) != std::string::npos, c.warned)
        << c.behind << "\n"
        << out;
    EXPECT_EQ(json_["lag_minutes"], c.warned ? nlohmann::ordered_json(c.behind)
                                             : nlohmann::ordered_json())
        << c.behind;
    EXPECT_NE(out.find("time zone: TZ not set: the system's, Asia/Tokyo "
                       "(/etc/localtime)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("warning: the locale \"xx_NOWHERE.UTF-8\" is not "
                       "installed here: the helper's week starts on Sunday"),
              std::string::npos)
        << out;
    EXPECT_EQ(json_["zone"]["tz"], nullptr);
    EXPECT_EQ(json_["zone"]["name"], "Asia/Tokyo");
    EXPECT_EQ(json_["locale"]["installed"], false);
  }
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
  EXPECT_EQ(json_["running"], false);
  EXPECT_EQ(json_["pid"], nullptr);
  EXPECT_EQ(json_["verdict"]["state"], "missing");
  EXPECT_EQ(json_["verdict"]["jobs"], nullptr);
}

// --user answers for that user's helper: its home, its uid, its name; an
// unknown user is a usage error.
TEST_F(StatusTest, UserNamesWhoseHelperIsAnswered) {
  SharedOptions shared;
  shared.user = OwnUserName();
  std::unique_ptr<InspectEnv> user_env;
  ASSERT_EQ(LoadNeeds(StatusCommand().needs, shared, &context_, &user_env), 0);
  ASSERT_TRUE(context_.user);
  EXPECT_EQ(context_.user->uid, getuid());
  EXPECT_EQ(context_.env, user_env.get());
  ASSERT_TRUE(context_.support_folder) << context_.support_folder.error();
  EXPECT_EQ(context_.support_folder->rfind(
                context_.user->home + "/.local/share/Quillbrook Labs/", 0),
            0u)
      << *context_.support_folder;
  std::string out;
  nlohmann::ordered_json doc;
  StatusReport(context_, &out, &doc);
  EXPECT_EQ(doc["user"], OwnUserName());

  Context other;
  other.env = env_.get();
  shared.user = "no-such-user-here";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LoadNeeds(JobsCommand().needs, shared, &other, &user_env),
            kUsageError);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "--user \"no-such-user-here\": no such user"),
            std::string::npos);
  EXPECT_FALSE(other.user);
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
