#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/posix_env.h"
#include "testing/child_processes.h"
#include "testing/posix_env_hooks.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

std::vector<std::string> Names(Env* env, const std::string& folder) {
  std::vector<std::string> names;
  const Status read = env->ReadFolder(
      folder, [&](std::string_view name) { names.emplace_back(name); });
  EXPECT_TRUE(read.ok()) << read.error();
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PosixEnvReadFolderTest, GivesEveryNameOnceButDots) {
  TempDir dir;
  dir.WriteFile("box/a.cmd", "1");
  dir.WriteFile("box/.hidden", "2");
  dir.WriteFile("box/sub/inner", "3");
  const std::string box = AppendPathComponent(dir.path(), "box");
  ASSERT_EQ(symlink("nowhere", AppendPathComponent(box, "dangling").c_str()),
            0);
  PosixEnv env;
  EXPECT_THAT(Names(&env, box),
              ElementsAre(".hidden", "a.cmd", "dangling", "sub"));

  // Nothing to read: no folder, a file, a path under a file.
  for (const std::string& path : {AppendPathComponent(dir.path(), "absent"),
                                  AppendPathComponent(box, "a.cmd"),
                                  AppendPathComponent(box, "a.cmd/below")}) {
    int visits = 0;
    const Status read =
        env.ReadFolder(path, [&](std::string_view) { ++visits; });
    EXPECT_FALSE(read.ok()) << path;
    EXPECT_FALSE(read.error().empty());
    EXPECT_EQ(visits, 0);
  }
}

// Each case runs with unnamed files and with each answer that sends the
// writer to a temporary name instead.
class PendingFileTest : public ::testing::TestWithParam<int> {
 protected:
  PendingFileTest()
      : env_(GetParam()),
        folder_(AppendPathComponent(dir_.path(), "group/job")) {
    EXPECT_TRUE(env_.CreateFolders(folder_, 0777));
  }

  std::unique_ptr<PendingFile> Write(std::string_view bytes) {
    Result<std::unique_ptr<PendingFile>> file =
        env_.WritePendingFile(folder_, bytes);
    EXPECT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(env_.unnamed_opens, 1);
    env_.unnamed_opens = 0;
    return file ? std::move(*file) : nullptr;
  }

  std::string Path(const std::string& name) const {
    return AppendPathComponent(folder_, name);
  }

  // The folder's parent holds the folder and nothing else.
  void ExpectNothingElseInTheParent() {
    EXPECT_THAT(Names(&env_, AppendPathComponent(dir_.path(), "group")),
                ElementsAre("job"));
  }

  TempDir dir_;
  UnnamedFilesPosixEnv env_;
  const std::string folder_;
};

TEST_P(PendingFileTest, NameAppearsOnlyWhenPublishedWithEveryByte) {
  // The owner's alone, even where the umask would let the group write.
  const mode_t old_mask = umask(002);
  const std::string text = "first line\n" + std::string(100000, 'x');
  std::unique_ptr<PendingFile> file = Write(text);
  umask(old_mask);
  ASSERT_NE(file, nullptr);
  EXPECT_THAT(Names(&env_, folder_), IsEmpty());

  const Status published = file->Publish(Path("1.cmd"));
  ASSERT_TRUE(published.ok()) << published.error();
  EXPECT_EQ(ReadFileBytes(Path("1.cmd")), text);
  struct stat st;
  ASSERT_EQ(lstat(Path("1.cmd").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_nlink, 1u);  // no other name left behind
  ExpectNothingElseInTheParent();

  // Published once only.
  const Status again = file->Publish(Path("2.cmd"));
  EXPECT_FALSE(again.ok());
  EXPECT_NE(again.code(), FailureCode::kExists);
  file.reset();
  EXPECT_THAT(Names(&env_, folder_), ElementsAre("1.cmd"));
  ExpectNothingElseInTheParent();
}

TEST_P(PendingFileTest, NeverReplacesOrFollowsWhatIsAtTheName) {
  const std::string victim = dir_.WriteFile("victim", "precious");
  dir_.WriteFile("group/job/file", "old");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink(victim.c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(symlink(AppendPathComponent(dir_.path(), "absent").c_str(),
                    Path("dangling").c_str()),
            0);

  std::unique_ptr<PendingFile> file = Write("new");
  ASSERT_NE(file, nullptr);
  for (const char* name : {"file", "folder", "link", "dangling"}) {
    const Status taken = file->Publish(Path(name));
    EXPECT_FALSE(taken.ok()) << name;
    EXPECT_EQ(taken.code(), FailureCode::kExists) << name;
    EXPECT_FALSE(taken.error().empty());
  }
  // Not a name taken: a path below a file.
  const Status below = file->Publish(Path("file/below"));
  EXPECT_FALSE(below.ok());
  EXPECT_NE(below.code(), FailureCode::kExists);
  EXPECT_FALSE(below.error().empty());

  // Still pending after the refusals: a free name takes it.
  const Status free = file->Publish(Path("free"));
  ASSERT_TRUE(free.ok()) << free.error();
  EXPECT_EQ(ReadFileBytes(Path("free")), "new");
  EXPECT_EQ(ReadFileBytes(Path("file")), "old");
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  EXPECT_FALSE(env_.FileExists(AppendPathComponent(dir_.path(), "absent")));
  file.reset();
  EXPECT_THAT(
      Names(&env_, folder_),
      UnorderedElementsAre("file", "folder", "link", "dangling", "free"));
  ExpectNothingElseInTheParent();
}

TEST_P(PendingFileTest, DroppedUnpublishedLeavesNothing) {
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<PendingFile> file = Write("never named");
    ASSERT_NE(file, nullptr);
  }
  EXPECT_THAT(Names(&env_, folder_), IsEmpty());
  ExpectNothingElseInTheParent();
}

TEST_P(PendingFileTest, NoFolderNoFile) {
  const Result<std::unique_ptr<PendingFile>> file =
      env_.WritePendingFile(AppendPathComponent(folder_, "absent"), "x");
  EXPECT_FALSE(file.ok());
  EXPECT_FALSE(file.error().empty());
  ExpectNothingElseInTheParent();
}

// Under a file-size limit, with SIGXFSZ at its default: a text over the
// limit fails with the reason and leaves no file and no temporary name;
// the process lives on.
TEST_P(PendingFileTest, WriteCutShortLeavesNothing) {
  constexpr rlim_t kLimit = 8192;
  const ChildOutcome child = RunInChild([&](std::string*) {
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit = {kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
    Result<std::unique_ptr<PendingFile>> file =
        env_.WritePendingFile(folder_, std::string(3 * kLimit, 'z'));
    if (file) return 2;
    if (file.error() != strerror(EFBIG)) return 3;
    file = env_.WritePendingFile(folder_, std::string(kLimit, 'f'));
    if (!file || !(*file)->Publish(Path("fits"))) return 4;
    return 0;
  });
  if (child.exit_code == 77) GTEST_SKIP() << "cannot set a file-size limit";
  ASSERT_TRUE(child.Succeeded()) << child.Describe();
  EXPECT_THAT(Names(&env_, folder_), ElementsAre("fits"));
  EXPECT_EQ(ReadFileBytes(Path("fits")), std::string(kLimit, 'f'));
  ExpectNothingElseInTheParent();
}

INSTANTIATE_TEST_SUITE_P(Ways, PendingFileTest,
                         ::testing::Values(0, EOPNOTSUPP, EISDIR, EINVAL),
                         [](const ::testing::TestParamInfo<int>& info) {
                           switch (info.param) {
                             case 0:
                               return std::string("Unnamed");
                             case EOPNOTSUPP:
                               return std::string("TemporaryAfterEOPNOTSUPP");
                             case EISDIR:
                               return std::string("TemporaryAfterEISDIR");
                             default:
                               return std::string("TemporaryAfterEINVAL");
                           }
                         });

// Any other reason the unnamed file cannot be made is the write's failure,
// not a reason to try a temporary name.
TEST(PendingFileOtherErrorsTest, AreReportedWithoutATemporaryName) {
  TempDir dir;
  UnnamedFilesPosixEnv env(EACCES);
  const std::string folder = AppendPathComponent(dir.path(), "group/job");
  ASSERT_TRUE(env.CreateFolders(folder, 0777));
  const Result<std::unique_ptr<PendingFile>> file =
      env.WritePendingFile(folder, "x");
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(file.error(), strerror(EACCES));
  EXPECT_THAT(Names(&env, AppendPathComponent(dir.path(), "group")),
              ElementsAre("job"));
}

TEST(PosixEnvReplacePrivateFileTest, ReplacesWholeOwnerOnlyOrLeavesAllAsItWas) {
  TempDir dir;
  PosixEnv env;
  const std::string path = dir.At("state");
  const mode_t old_umask = umask(0);  // not even a lax umask opens it up
  Status written = env.ReplacePrivateFile(path, "first");
  EXPECT_TRUE(written.ok()) << written.error();
  umask(old_umask);
  WriteFileBytes(dir.At("other"), "x", 0644);
  ASSERT_EQ(link(path.c_str(), dir.At("old link").c_str()), 0);
  written = env.ReplacePrivateFile(path, "second");
  EXPECT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(ReadFileBytes(path), "second");
  // A new file, not the old one rewritten: a reader holding it keeps it.
  EXPECT_EQ(ReadFileBytes(dir.At("old link")), "first");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_THAT(ListFolder(dir.path()),
              ElementsAre("old link", "other", "state"));

  // Failures: a folder at the path, a path under a file, no folder.
  ASSERT_EQ(mkdir(dir.At("folder").c_str(), 0700), 0);
  for (const std::string& target :
       {dir.At("folder"), dir.At("other/below"), dir.At("none/state")}) {
    const Status refused = env.ReplacePrivateFile(target, "bytes");
    EXPECT_FALSE(refused.ok()) << target;
    EXPECT_FALSE(refused.error().empty()) << target;
  }
  EXPECT_THAT(ListFolder(dir.path()),
              ElementsAre("folder", "old link", "other", "state"));
  EXPECT_THAT(ListFolder(dir.At("folder")), IsEmpty());
  EXPECT_EQ(ReadFileBytes(dir.At("other")), "x");
}

TEST(PosixEnvAppendToFileTest, AppendsOnlyToTheFileItsWriterLeft) {
  TempDir dir;
  PosixEnv env;
  const std::string path = dir.At("state");
  ASSERT_TRUE(env.ReplacePrivateFile(path, "head\n").ok());
  EXPECT_TRUE(env.AppendToFile(path, 5, "one\n").ok());
  EXPECT_TRUE(env.AppendToFile(path, 9, "two\n").ok());
  EXPECT_EQ(ReadFileBytes(path), "head\none\ntwo\n");

  // Another size is another file (or the remains of a torn write): left
  // as it is.
  for (uint64_t size : {0, 9, 14, 100}) {
    const Status refused = env.AppendToFile(path, size, "x");
    EXPECT_FALSE(refused.ok()) << size;
    EXPECT_NE(refused.error().find("bytes, not the"), std::string::npos)
        << refused.error();
  }
  EXPECT_EQ(ReadFileBytes(path), "head\none\ntwo\n");

  // Nothing created, no link followed, no FIFO waited on.
  ASSERT_EQ(symlink(path.c_str(), dir.At("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.At("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.At("folder").c_str(), 0700), 0);
  for (const std::string& target :
       {dir.At("none"), dir.At("link"), dir.At("fifo"), dir.At("folder")}) {
    const Status refused = env.AppendToFile(target, 0, "x");
    EXPECT_FALSE(refused.ok()) << target;
    EXPECT_FALSE(refused.error().empty()) << target;
  }
  EXPECT_FALSE(env.FileExists(dir.At("none")));
  EXPECT_EQ(ReadFileBytes(path), "head\none\ntwo\n");

  // A write cut short by the disk (here a file size limit) is cut back.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Status appended = env.AppendToFile(path, 13, "three\n");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  EXPECT_FALSE(appended.ok());
  EXPECT_FALSE(appended.error().empty());
  EXPECT_EQ(ReadFileBytes(path), "head\none\ntwo\n");
}

}  // namespace
}  // namespace sh
