#include "status.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "edition/support_folders.h"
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
class StatusTest : public ::testing::Test {
 protected:
  StatusTest() : zone_("UTC"), config_("XDG_CONFIG_HOME", std::nullopt) {
    context_.system.proc_root = dir_.At("proc");
    context_.system.system_root = dir_.At("root");
    context_.system.ticks_per_second = 100;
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
  TempDir dir_;
  std::unique_ptr<InspectEnv> env_;
  nlohmann::ordered_json json_;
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

}  // namespace
}  // namespace sh::inspect
