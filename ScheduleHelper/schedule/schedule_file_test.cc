#include "schedule/schedule_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/env_wrapper.h"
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
  ScheduleLoad Load() { return LoadSchedule(&env_, Path()); }
  TempDir dir_;
  FakeEnv env_{dir_.path()};
};

using State = ScheduleLoad::State;

TEST_P(ScheduleFileTest, ReadsTheWholeDictionary) {
  Write(kSchedule);
  const ScheduleLoad load = Load();
  ASSERT_EQ(load.state, State::kSchedule);
  const Schedule* schedule = load.schedule.get();
  const std::vector<Job>& jobs = schedule->jobs();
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
  for (const char* root : {"[{'Jobs': {}}]", "'just a string'"}) {
    Write(root);
    const ScheduleLoad load = Load();
    EXPECT_EQ(load.state, State::kRefused) << root;
    EXPECT_EQ(load.failure.code, ScheduleCode::kRootNotDictionary) << root;
    EXPECT_FALSE(IsRefusal(load.failure.code));
  }
  EXPECT_TRUE(env_.log_lines.empty());
}

TEST_P(ScheduleFileTest, TruncatedFileIsNoSchedule) {
  Write(kSchedule);
  std::string bytes;
  FileInfo info;
  ASSERT_TRUE(env_.ReadFile(Path(), 1 << 20, &bytes, &info));
  for (size_t keep : {bytes.size() / 2, bytes.size() - 8, size_t{0}}) {
    dir_.WriteFile("schedule.plist", bytes.substr(0, keep));
    chmod(Path().c_str(), 0600);
    const ScheduleLoad load = Load();
    EXPECT_EQ(load.state, State::kRefused) << keep;
    EXPECT_FALSE(load.schedule) << keep;
    EXPECT_FALSE(IsRefusal(load.failure.code)) << keep;
  }
  EXPECT_TRUE(env_.log_lines.empty());
}

TEST_P(ScheduleFileTest, FileWritableByOthersIsRefused) {
  Write(kSchedule);
  ASSERT_EQ(chmod(Path().c_str(), 0666), 0);
  ScheduleLoad load = Load();
  EXPECT_EQ(load.state, State::kRefused);
  EXPECT_EQ(load.failure.code, ScheduleCode::kUntrusted);
  EXPECT_TRUE(IsRefusal(load.failure.code));
  EXPECT_EQ(load.reason(), "writable by others");
  // Tools may read it all the same.
  EXPECT_EQ(LoadSchedule(&env_, Path(), {nullptr, true}).state,
            State::kSchedule);
  // Another member of the group could write what runs as the user.
  ASSERT_EQ(chmod(Path().c_str(), 0660), 0);
  EXPECT_EQ(Load().reason(), "writable by its group");
  ASSERT_EQ(chmod(Path().c_str(), 0644), 0);
  EXPECT_EQ(Load().state, State::kSchedule);
}

TEST_P(ScheduleFileTest, FileOfAnotherUserIsRefused) {
  Write(kSchedule);
  if (geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  ASSERT_EQ(chown(Path().c_str(), 4321, 4321), 0);
  const ScheduleLoad load = Load();
  EXPECT_EQ(load.failure.code, ScheduleCode::kUntrusted);
  EXPECT_EQ(load.reason(), "owned by user 4321");
}

TEST_P(ScheduleFileTest, AFolderAtThePathIsRefused) {
  ASSERT_EQ(mkdir(Path().c_str(), 0700), 0);
  const ScheduleLoad load = Load();
  EXPECT_EQ(load.failure.code, ScheduleCode::kNotRegularFile);
  EXPECT_EQ(load.reason(), "not a regular file but a folder");
}

// Counts the file reads that reach the file system.
class CountingEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  Status ReadFile(const std::string& path, uint64_t max_bytes,
                  std::string* contents, FileInfo* info) override {
    ++reads;
    return EnvWrapper::ReadFile(path, max_bytes, contents, info);
  }
  Status ReadFileInPieces(const std::string& path, uint64_t max_bytes,
                          const std::function<void(std::string_view)>& take,
                          FileInfo* info) override {
    ++reads;
    return EnvWrapper::ReadFileInPieces(path, max_bytes, take, info);
  }
  int reads = 0;
};

// With nothing kept the file is read whole, once. With a schedule kept it
// is first digested in pieces, never held whole: once a pass while it is
// unchanged, and read whole a second time when it changed.
TEST_P(ScheduleFileTest, ReadsTheFileOnceAPassWhileItIsUnchanged) {
  CountingEnv env(&env_);
  ScheduleCache cache;
  const struct {
    const char* schedule;
    int reads;
    bool reused;
  } passes[] = {{kSchedule, 1, false},
                {kSchedule, 1, true},
                {kSchedule, 1, true},
                {"{'Jobs': {}}", 2, false},
                {"{'Jobs': {}}", 1, true}};
  for (const auto& pass : passes) {
    Write(pass.schedule);
    env.reads = 0;
    const ScheduleLoad load = LoadSchedule(&env, Path(), {&cache});
    EXPECT_EQ(load.state, State::kSchedule);
    EXPECT_EQ(env.reads, pass.reads) << pass.schedule;
    EXPECT_EQ(cache.reused(), pass.reused) << pass.schedule;
  }
  // A file gone drops the schedule: the next file is read whole, once.
  ASSERT_EQ(unlink(Path().c_str()), 0);
  EXPECT_EQ(LoadSchedule(&env, Path(), {&cache}).state, State::kMissing);
  EXPECT_FALSE(cache.has_schedule());
  Write(kSchedule);
  env.reads = 0;
  EXPECT_EQ(LoadSchedule(&env, Path(), {&cache}).state, State::kSchedule);
  EXPECT_EQ(env.reads, 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, ScheduleFileTest,
                         ::testing::Values(PlistFormat::kXml,
                                           PlistFormat::kBinary),
                         [](const auto& info) {
                           return info.param == PlistFormat::kXml ? "Xml"
                                                                  : "Binary";
                         });

TEST(ScheduleFileMissingTest, MissingFileOrFolderIsMissing) {
  TempDir dir;
  FakeEnv env(dir.path());
  dir.WriteFile("plain", "a file where a folder belongs");
  for (const std::string& folder :
       {dir.path(), dir.path() + "/none", dir.path() + "/plain"}) {
    EXPECT_EQ(LoadSchedule(&env, ScheduleFilePath(folder)).state,
              ScheduleLoad::State::kMissing)
        << folder;
  }
  EXPECT_TRUE(env.log_lines.empty());
}

TEST(ScheduleFilePathTest, JoinedAsText) {
  EXPECT_EQ(ScheduleFilePath("/a/b"), "/a/b/schedule.plist");
  EXPECT_EQ(ScheduleFilePath("/a/b/"), "/a/b//schedule.plist");
}

}  // namespace
}  // namespace sh
