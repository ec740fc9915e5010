#include "schedule/schedule_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/fake_env.h"
#include "testing/plist_writer.h"

namespace sh {
namespace {

constexpr char kSchedule[] =
    "{'Jobs': {'backup': {'time': '30 2 * * 1-5', 'command': ['--backup']},"
    "          'other': {'time': '* * * * *'}},"
    " 'oci': {'LANG': 'C'}}";

class ScheduleFileTest : public ::testing::TestWithParam<PlistFormat> {
 protected:
  std::string Folder() const { return dir_.path(); }
  std::string Path() const { return dir_.path() + "/schedule.plist"; }
  void Write(const std::string& value) {
    WritePlistWithPython(Path(), value, GetParam());
  }
  TempDir dir_;
  FakeEnv env_{dir_.path()};
};

TEST_P(ScheduleFileTest, ReadsTheWholeDictionary) {
  Write(kSchedule);
  std::optional<Schedule> schedule = LoadScheduleFile(&env_, Folder());
  ASSERT_TRUE(schedule);
  const std::vector<ScheduleJob>& jobs = schedule->jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(schedule->Key(jobs[0]), "backup");
  EXPECT_EQ(schedule->TimeSpec(jobs[0]), "30 2 * * 1-5");
  EXPECT_EQ(schedule->Arguments(jobs[0]), std::vector<std::string>{"--backup"});
  EXPECT_EQ(schedule->Key(jobs[1]), "other");
  EXPECT_EQ(schedule->TimeSpec(jobs[1]), "* * * * *");
  EXPECT_EQ(schedule->CommandReason(jobs[1]), "no command");
  Result<JobEnvironment> environment = schedule->Environment();
  ASSERT_TRUE(environment);
  EXPECT_EQ(*environment, std::vector<std::string>{"LANG=C"});
  EXPECT_TRUE(env_.log_lines.empty());
}

TEST_P(ScheduleFileTest, NonDictionaryRootIsNoSchedule) {
  Write("[{'Jobs': {}}]");
  EXPECT_FALSE(LoadScheduleFile(&env_, Folder()));
  Write("'just a string'");
  EXPECT_FALSE(LoadScheduleFile(&env_, Folder()));
  EXPECT_TRUE(env_.log_lines.empty());
}

TEST_P(ScheduleFileTest, TruncatedFileIsNoSchedule) {
  Write(kSchedule);
  std::string bytes;
  FileInfo info;
  std::string error;
  ASSERT_TRUE(env_.ReadFile(Path(), 1 << 20, &bytes, &info, &error));
  for (size_t keep : {bytes.size() / 2, bytes.size() - 8, size_t{0}}) {
    dir_.WriteFile("schedule.plist", bytes.substr(0, keep));
    chmod(Path().c_str(), 0600);
    EXPECT_FALSE(LoadScheduleFile(&env_, Folder())) << keep;
  }
  EXPECT_TRUE(env_.log_lines.empty());
}

TEST_P(ScheduleFileTest, FileWritableByOthersIsRefusedWithOneLine) {
  Write(kSchedule);
  ASSERT_EQ(chmod(Path().c_str(), 0666), 0);
  EXPECT_FALSE(LoadScheduleFile(&env_, Folder()));
  ASSERT_EQ(env_.log_lines.size(), 1u);
  EXPECT_EQ(env_.log_lines[0],
            "error in schedule file \"" + Path() + "\": writable by others");
  // Group-writable is the user's own choice and is accepted.
  ASSERT_EQ(chmod(Path().c_str(), 0660), 0);
  EXPECT_TRUE(LoadScheduleFile(&env_, Folder()));
}

TEST_P(ScheduleFileTest, FileOfAnotherUserIsRefusedWithOneLine) {
  Write(kSchedule);
  if (geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  ASSERT_EQ(chown(Path().c_str(), 4321, 4321), 0);
  EXPECT_FALSE(LoadScheduleFile(&env_, Folder()));
  ASSERT_EQ(env_.log_lines.size(), 1u);
  EXPECT_EQ(env_.log_lines[0], "error in schedule file \"" + Path() +
                                   "\": owned by user 4321, not by user " +
                                   std::to_string(geteuid()));
}

INSTANTIATE_TEST_SUITE_P(Formats, ScheduleFileTest,
                         ::testing::Values(PlistFormat::kXml,
                                           PlistFormat::kBinary),
                         [](const auto& info) {
                           return info.param == PlistFormat::kXml ? "Xml"
                                                                  : "Binary";
                         });

TEST(ScheduleFileMissingTest, MissingFileOrFolderIsNoScheduleAndSilent) {
  TempDir dir;
  FakeEnv env(dir.path());
  EXPECT_FALSE(LoadScheduleFile(&env, dir.path()));
  EXPECT_FALSE(LoadScheduleFile(&env, dir.path() + "/none"));
  dir.WriteFile("plain", "a file where a folder belongs");
  EXPECT_FALSE(LoadScheduleFile(&env, dir.path() + "/plain"));
  EXPECT_TRUE(env.log_lines.empty());
}

TEST(ScheduleFilePathTest, JoinedAsText) {
  EXPECT_EQ(ScheduleFilePath("/a/b"), "/a/b/schedule.plist");
  EXPECT_EQ(ScheduleFilePath("/a/b/"), "/a/b//schedule.plist");
}

}  // namespace
}  // namespace sh
