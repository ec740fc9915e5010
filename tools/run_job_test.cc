#include "run_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "check.h"
#include "inspect_test_util.h"
#include "schedule/schedule_file.h"
#include "week.h"

namespace sh::inspect {
namespace {

constexpr int64_t kNow = 1797415800;  // 2026-12-16 10:10 UTC

// A file no command takes as a schedule: how it is made, and how every
// command words it (PATH stands for its path).
struct FailedFile {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // returns its path
  bool named;
  const char* words;  // how the words start
  bool unreadable;    // 2 rather than the helper's refusal (1)
};

std::string Job() {
  return ScheduleXml(
      "<key>Jobs</key><dict><key>k</key><dict><key>time</key>"
      "<string>* * * * *</string><key>command</key><array/></dict></dict>");
}

const FailedFile kFailedFiles[] = {
    {"named but missing", [](const TempDir& d) { return d.At("none.plist"); },
     true, "PATH does not exist", true},
    {"a folder",
     [](const TempDir& d) {
       mkdir(d.At("dir.plist").c_str(), 0700);
       return d.At("dir.plist");
     },
     true, "cannot read PATH: ", true},
    {"not a property list",
     [](const TempDir& d) { return d.WriteFile("junk.plist", "junk"); }, false,
     "PATH is not a property list", true},
    {"an array at the root",
     [](const TempDir& d) {
       return d.WriteFile("array.plist",
                          "<?xml version=\"1.0\"?><plist version=\"1.0\">"
                          "<array/></plist>");
     },
     false, "PATH has no dictionary at its root", true},
    {"writable by others",
     [](const TempDir& d) {
       const std::string path = d.At("open.plist");
       WriteFileBytes(path, Job(), 0606);
       return path;
     },
     false, "the helper refuses PATH: writable by others", false},
    {"too large",
     [](const TempDir& d) {
       const std::string path = d.WriteFile("large.plist", Job());
       chmod(path.c_str(), 0600);
       if (truncate(path.c_str(), kMaxScheduleFileBytes + 1) != 0) {
         ADD_FAILURE() << "cannot grow " << path;
       }
       return path;
     },
     false, "the helper refuses PATH: ", false},
};

// Every command words a file it cannot take alike, as the one loader's
// failure: run (and run --list) as check, week and jobs do.
TEST(RunJobTest, WordsAFileItCannotTakeAsEveryCommandDoes) {
  for (const FailedFile& failed : kFailedFiles) {
    SCOPED_TRACE(failed.name);
    TempDir dir;
    InspectEnv env(OptionsWith(0));
    const std::string path = failed.make(dir);
    const LoadedFile file = LoadForTool(&env, path, failed.named);
    const std::string words = FileFailure(file);
    std::string expected = failed.words;
    expected.replace(expected.find("PATH"), 4, path);
    EXPECT_EQ(words.rfind(expected, 0), 0u) << words;

    const RunResult run = RunJob(&env, file, "k", 1);
    EXPECT_EQ(run.pid, -1);
    EXPECT_EQ(run.messages, std::vector<std::string>{words});
    EXPECT_EQ(run.unreadable, failed.unreadable);
    const Result<std::vector<std::string>> keys = JobKeys(file);
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error(), words);
    if (failed.unreadable) {
      EXPECT_EQ(CheckSchedule(&env, file, 1, kNow, false).error, words);
      const Result<Week> week =
          BuildWeek(&env, file, 1, Minute(2026, 12, 16, 0, 0), false);
      ASSERT_FALSE(week);
      EXPECT_EQ(week.error(), words);
    }
  }
}

// The helper's own file may be missing: nothing is scheduled, no error.
TEST(RunJobTest, TheHelpersOwnMissingFileSchedulesNothing) {
  TempDir dir;
  InspectEnv env(OptionsWith(0));
  const LoadedFile file = LoadForTool(&env, dir.At("schedule.plist"));
  const RunResult run = RunJob(&env, file, "k", 1);
  EXPECT_FALSE(run.unreadable);
  EXPECT_EQ(run.messages,
            std::vector<std::string>{"no job \"k\": " + file.path +
                                     " does not exist: nothing is scheduled"});
}

}  // namespace
}  // namespace sh::inspect
