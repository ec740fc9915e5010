#include "helper_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace sh::inspect {
namespace {

namespace fs = std::filesystem;

// A /proc of our own: processes as folders with the files the readers use.
class FakeProc {
 public:
  FakeProc() { dir_.WriteFile("proc/stat", "cpu  1 2 3\nbtime 1700000000\n"); }
  std::string root() const { return dir_.At("proc"); }

  // A process started `start_ticks` after boot.
  void Add(long pid, const std::string& exe, uint32_t uid, long start_ticks,
           const std::optional<std::string>& environ) {
    const std::string folder = "proc/" + std::to_string(pid);
    dir_.WriteFile(folder + "/status", "Name:\tx\nUid:\t" +
                                           std::to_string(uid) + "\t" +
                                           std::to_string(uid) + "\t0\t0\n");
    // A command name with spaces and a ')' inside, as a process may have.
    std::string stat = std::to_string(pid) + " (a) b) S";
    for (int field = 4; field <= 21; ++field) stat += " 0";
    // Appended piece by piece: GCC 12 warns (-Wrestrict) on " " + string.
    stat += ' ';
    stat += std::to_string(start_ticks);
    stat += " 1234 5\n";
    dir_.WriteFile(folder + "/stat", stat);
    if (environ) dir_.WriteFile(folder + "/environ", *environ);
    fs::create_symlink(exe, dir_.At(folder + "/exe"));
  }

 private:
  TempDir dir_;
};

TEST(ReadProcessTest, ReadsExecutableStartUidAndEnvironment) {
  FakeProc proc;
  proc.Add(42, "/opt/x/ScheduleHelper (deleted)", 1000, 250,
           std::string("HOME=/h\0TZ=Europe/Berlin\0LANG=de_DE.UTF-8\0", 41));
  Result<ProcessFacts> facts = ReadProcess(proc.root(), 42, 100);
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(facts->pid, 42);
  EXPECT_EQ(facts->executable, "/opt/x/ScheduleHelper");
  EXPECT_TRUE(facts->executable_replaced);
  EXPECT_EQ(facts->start_seconds, 1700000000 + 2);
  EXPECT_EQ(facts->uid, 1000u);
  ASSERT_TRUE(facts->environment);
  EXPECT_EQ(*facts->environment,
            (std::vector<std::string>{"HOME=/h", "TZ=Europe/Berlin",
                                      "LANG=de_DE.UTF-8"}));
  EXPECT_EQ(EnvironmentValue(*facts->environment, "TZ"), "Europe/Berlin");
  EXPECT_EQ(EnvironmentValue(*facts->environment, "T"), std::nullopt);
}

TEST(ReadProcessTest, WhatCannotBeReadIsAbsent) {
  FakeProc proc;
  proc.Add(7, "/usr/bin/other", 0, 0, std::nullopt);
  Result<ProcessFacts> facts = ReadProcess(proc.root(), 7, 100);
  ASSERT_TRUE(facts);
  EXPECT_FALSE(facts->environment);
  EXPECT_FALSE(facts->executable_replaced);
  EXPECT_FALSE(ReadProcess(proc.root(), 8, 100));
}

TEST(TimeLocaleOfTest, LcAllThenLcTimeThenLang) {
  const struct {
    std::vector<std::string> environment;
    const char* value;
    const char* variable;
  } cases[] = {
      {{"LANG=de_DE.UTF-8"}, "de_DE.UTF-8", "LANG"},
      {{"LANG=de_DE.UTF-8", "LC_TIME=en_GB.UTF-8"}, "en_GB.UTF-8", "LC_TIME"},
      {{"LC_TIME=en_GB.UTF-8", "LC_ALL=C"}, "C", "LC_ALL"},
      {{"LC_ALL=", "LANG=fr_FR"}, "fr_FR", "LANG"},  // empty is unset
      {{"HOME=/h"}, "", ""},
  };
  for (const auto& c : cases) {
    const TimeLocale locale = TimeLocaleOf(c.environment);
    EXPECT_EQ(locale.value, c.value);
    EXPECT_EQ(locale.variable, c.variable);
  }
}

TEST(OtherHelpersTest, SameUserAndAHelpersExecutable) {
  FakeProc proc;
  const std::string helper = "/opt/corvada/x/ScheduleHelper";
  proc.Add(10, helper, 1000, 0, std::nullopt);                 // the holder
  proc.Add(11, helper, 1000, 0, std::nullopt);                 // waits
  proc.Add(12, helper + " (deleted)", 1000, 0, std::nullopt);  // waits
  proc.Add(13, "/home/u/build/bin/ScheduleHelper", 1000, 0, std::nullopt);
  proc.Add(14, helper, 1001, 0, std::nullopt);  // another user's
  proc.Add(15, "/usr/bin/bash", 1000, 0, std::nullopt);
  EXPECT_EQ(OtherHelpers(proc.root(), helper, 1000, 10),
            (std::vector<long>{11, 12, 13}));
  EXPECT_TRUE(OtherHelpers(proc.root() + "/none", helper, 1000, 10).empty());
}

TEST(SessionTest, LingerAndTheUserUnit) {
  TempDir root;
  EXPECT_FALSE(LingerEnabled(root.path(), "alice"));
  root.WriteFile("var/lib/systemd/linger/alice", "");
  EXPECT_TRUE(LingerEnabled(root.path(), "alice"));
  EXPECT_FALSE(LingerEnabled(root.path(), "bob"));
  EXPECT_FALSE(LingerEnabled(root.path(), ""));

  const std::string config = root.At("home/.config");
  const char unit[] = "schedulehelper.service";
  EXPECT_EQ(UserUnitState(root.path(), config, unit).enabled_by, "");
  // Enabled for everyone (systemctl --global enable) or for the user.
  fs::create_directories(root.At("etc/systemd/user/default.target.wants"));
  const std::string global =
      root.At("etc/systemd/user/default.target.wants/" + std::string(unit));
  fs::create_symlink("/usr/lib/systemd/user/x", global);
  EXPECT_EQ(UserUnitState(root.path(), config, unit).enabled_by, global);
  fs::create_directories(config + "/systemd/user/default.target.wants");
  const std::string own = config + "/systemd/user/default.target.wants/" + unit;
  fs::create_symlink("/usr/lib/systemd/user/x", own);
  UnitState state = UserUnitState(root.path(), config, unit);
  EXPECT_EQ(state.enabled_by, own);
  EXPECT_FALSE(state.masked);
  fs::create_symlink("/dev/null", config + "/systemd/user/" + unit);
  EXPECT_TRUE(UserUnitState(root.path(), config, unit).masked);
}

}  // namespace
}  // namespace sh::inspect
