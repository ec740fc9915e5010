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
  std::unique_ptr<Plist> schedule = LoadScheduleFile(&env_, Folder());
  ASSERT_NE(schedule, nullptr);
  PlistNode jobs = schedule->root().Find("Jobs");
  ASSERT_TRUE(jobs.is_dictionary());
  EXPECT_EQ(jobs.dictionary_size(), 2u);
  EXPECT_EQ(JobTimeSpec(jobs.Find("backup")), "30 2 * * 1-5");
  EXPECT_EQ(jobs.Find("backup").Find("command").array_item(0).string_value(),
            "--backup");
  EXPECT_EQ(JobTimeSpec(jobs.Find("other")), "* * * * *");
  EXPECT_EQ(schedule->root().Find("oci").Find("LANG").string_value(), "C");
  EXPECT_TRUE(env_.log_lines.empty());
}

TEST_P(ScheduleFileTest, NonDictionaryRootIsNoSchedule) {
  Write("[{'Jobs': {}}]");
  EXPECT_EQ(LoadScheduleFile(&env_, Folder()), nullptr);
  Write("'just a string'");
  EXPECT_EQ(LoadScheduleFile(&env_, Folder()), nullptr);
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
    EXPECT_EQ(LoadScheduleFile(&env_, Folder()), nullptr) << keep;
  }
  EXPECT_TRUE(env_.log_lines.empty());
}

TEST_P(ScheduleFileTest, FileWritableByOthersIsRefusedWithOneLine) {
  Write(kSchedule);
  ASSERT_EQ(chmod(Path().c_str(), 0666), 0);
  EXPECT_EQ(LoadScheduleFile(&env_, Folder()), nullptr);
  ASSERT_EQ(env_.log_lines.size(), 1u);
  EXPECT_EQ(env_.log_lines[0],
            "error in schedule file \"" + Path() + "\": writable by others");
  // Group-writable is the user's own choice and is accepted.
  ASSERT_EQ(chmod(Path().c_str(), 0660), 0);
  EXPECT_NE(LoadScheduleFile(&env_, Folder()), nullptr);
}

TEST_P(ScheduleFileTest, FileOfAnotherUserIsRefusedWithOneLine) {
  Write(kSchedule);
  if (geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  ASSERT_EQ(chown(Path().c_str(), 4321, 4321), 0);
  EXPECT_EQ(LoadScheduleFile(&env_, Folder()), nullptr);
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
  EXPECT_EQ(LoadScheduleFile(&env, dir.path()), nullptr);
  EXPECT_EQ(LoadScheduleFile(&env, dir.path() + "/none"), nullptr);
  dir.WriteFile("plain", "a file where a folder belongs");
  EXPECT_EQ(LoadScheduleFile(&env, dir.path() + "/plain"), nullptr);
  EXPECT_TRUE(env.log_lines.empty());
}

TEST(ScheduleFilePathTest, JoinedAsText) {
  EXPECT_EQ(ScheduleFilePath("/a/b"), "/a/b/schedule.plist");
  EXPECT_EQ(ScheduleFilePath("/a/b/"), "/a/b//schedule.plist");
}

TEST(JobTimeSpecTest, OnlyAStringTimeInADictionaryCounts) {
  TempDir dir;
  FakeEnv env(dir.path());
  WritePlistWithPython(
      dir.path() + "/schedule.plist",
      "{'Jobs': {'number': {'time': 5}, 'list': {'time': ['* * * * *']},"
      " 'none': {'command': []}, 'text': 'not a job', 'ok': {'time': ''}}}",
      PlistFormat::kXml);
  std::unique_ptr<Plist> schedule = LoadScheduleFile(&env, dir.path());
  ASSERT_NE(schedule, nullptr);
  PlistNode jobs = schedule->root().Find("Jobs");
  EXPECT_EQ(JobTimeSpec(jobs.Find("number")), std::nullopt);
  EXPECT_EQ(JobTimeSpec(jobs.Find("list")), std::nullopt);
  EXPECT_EQ(JobTimeSpec(jobs.Find("none")), std::nullopt);
  EXPECT_EQ(JobTimeSpec(jobs.Find("text")), std::nullopt);
  EXPECT_EQ(JobTimeSpec(jobs.Find("ok")), "");
}

}  // namespace
}  // namespace sh
