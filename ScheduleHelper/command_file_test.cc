#include "command_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SHAppDelegate.h"
#include "platform/path.h"
#include "platform/posix_env.h"
#include "platform/run_loop.h"
#include "testing/child_processes.h"
#include "testing/fake_env.h"

namespace sh {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr char kGroupJob[] =
    "Library/Group Containers/Q5ZK8WT3NX.com.orvel.Corvada12.scheduleGroup/"
    "job";
constexpr char kSandboxHome[] =
    "Library/Containers/com.orvel.Corvada12.ScheduleHelper/Data";

// The fakes over the real file system, with the home of a sandboxed app
// inside `root`, and log lines kept from any thread.
class SandboxEnv : public FakeEnv {
 public:
  explicit SandboxEnv(const std::string& root)
      : FakeEnv(HomeOptions(AppendPathComponent(root, kSandboxHome))) {}
  explicit SandboxEnv(PosixEnv::Options options)
      : FakeEnv(std::move(options)) {}

  void Log(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // How the writer looked at the folder.
  bool FileExists(const std::string& path) override {
    ++file_exists_calls;
    return FakeEnv::FileExists(path);
  }
  Status ReadFolder(
      const std::string& path,
      const std::function<void(std::string_view)>& visit) override {
    ++folder_reads;
    return FakeEnv::ReadFolder(path, visit);
  }
  std::atomic<int> file_exists_calls{0};
  std::atomic<int> folder_reads{0};

 private:
  static PosixEnv::Options HomeOptions(const std::string& home) {
    PosixEnv::Options options;
    options.home = home;
    return options;
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class CommandFileTest : public ::testing::Test {
 protected:
  CommandFileTest()
      : home_(AppendPathComponent(temp_.path(), kSandboxHome)),
        job_(AppendPathComponent(temp_.path(), kGroupJob)),
        env_(temp_.path()) {
    const Status made = env_.CreateFolders(home_, 0777);
    EXPECT_TRUE(made.ok()) << made.error();
  }

  std::string JobFile(const std::string& name) const {
    return AppendPathComponent(job_, name);
  }

  TempDir temp_;
  const std::string home_;
  const std::string job_;  // where the ".." steps lead from home_
  SandboxEnv env_;
};

TEST_F(CommandFileTest, FolderClimbsFromTheSandboxHomeToGroupContainers) {
  EXPECT_EQ(CommandFolderPath(&env_, 1).value(),
            home_ +
                "/../../../Group Containers/"
                "Q5ZK8WT3NX.com.orvel.Corvada12.scheduleGroup/job");
  EXPECT_EQ(CommandFolderPath(&env_, 50).value(),
            home_ +
                "/../../../Group Containers/"
                "Q5ZK8WT3NX.com.orvel.CorvadaPlenara12.scheduleGroup/job");
  EXPECT_EQ(CommandFolderPath(&env_, 0).error(),
            "no application identifier for server type 0");
  EXPECT_FALSE(CommandFolderPath(&env_, 7).ok());

  std::string written;
  ASSERT_TRUE(WriteCommandFile(&env_, 1, "x", &written));
  EXPECT_EQ(written, *CommandFolderPath(&env_, 1) + "/1.cmd");
  char* resolved = realpath(written.c_str(), nullptr);
  ASSERT_NE(resolved, nullptr);
  char* expected = realpath(JobFile("1.cmd").c_str(), nullptr);
  ASSERT_NE(expected, nullptr);
  EXPECT_STREQ(resolved, expected);
  free(resolved);
  free(expected);
}

// What stands in the job folder before the write.
struct Entry {
  enum Kind { kFile, kFolder, kDanglingLink } kind;
  std::string name;
};

struct NumberCase {
  const char* label;
  std::vector<Entry> existing;
  std::string expected_name;
};

class LowestFreeNumberTest : public CommandFileTest,
                             public ::testing::WithParamInterface<NumberCase> {
};

TEST_P(LowestFreeNumberTest, TakesTheLowestNumberWhereNothingIs) {
  const NumberCase& c = GetParam();
  std::map<std::string, std::string> before;
  for (const Entry& entry : c.existing) {
    const std::string path = JobFile(entry.name);
    switch (entry.kind) {
      case Entry::kFile:
        temp_.WriteFile(std::string(kGroupJob) + "/" + entry.name,
                        "old " + entry.name);
        before[entry.name] = "old " + entry.name;
        break;
      case Entry::kFolder:
        ASSERT_TRUE(env_.CreateFolders(path, 0777));
        break;
      case Entry::kDanglingLink:
        ASSERT_TRUE(env_.CreateFolders(job_, 0777));
        ASSERT_EQ(symlink(JobFile("target").c_str(), path.c_str()), 0);
        break;
    }
  }

  std::string written;
  ASSERT_TRUE(WriteCommandFile(&env_, 1, "new text", &written));

  EXPECT_THAT(env_.lines(), IsEmpty());
  // One reading of the folder, not a probe per number.
  EXPECT_EQ(env_.folder_reads, 1);
  EXPECT_EQ(env_.file_exists_calls, 0);
  EXPECT_EQ(AppendPathComponent(*CommandFolderPath(&env_, 1), c.expected_name),
            written);
  EXPECT_EQ(ReadFileBytes(JobFile(c.expected_name)), "new text");
  for (const auto& [name, contents] : before) {
    EXPECT_EQ(ReadFileBytes(JobFile(name)), contents) << name;
  }
  EXPECT_FALSE(Exists(JobFile("target")));  // no link was followed
  EXPECT_THAT(ListFolder(job_), SizeIs(c.existing.size() + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LowestFreeNumberTest,
    ::testing::Values(
        NumberCase{"NoFolderYet", {}, "1.cmd"},
        NumberCase{"OneAndTwoTaken",
                   {{Entry::kFile, "1.cmd"}, {Entry::kFile, "2.cmd"}},
                   "3.cmd"},
        NumberCase{"OnlyTwoTaken", {{Entry::kFile, "2.cmd"}}, "1.cmd"},
        NumberCase{"FolderNamedOne", {{Entry::kFolder, "1.cmd"}}, "2.cmd"},
        NumberCase{
            "DanglingLinkAtOne", {{Entry::kDanglingLink, "1.cmd"}}, "2.cmd"},
        NumberCase{"GapIsFilledFirst",
                   {{Entry::kFile, "1.cmd"},
                    {Entry::kFile, "3.cmd"},
                    {Entry::kFile, "4.cmd"}},
                   "2.cmd"},
        NumberCase{"OtherNamesDoNotCount",
                   {{Entry::kFile, "01.cmd"},
                    {Entry::kFile, "1.txt"},
                    {Entry::kFile, "0.cmd"}},
                   "1.cmd"},
        NumberCase{"GapsAmongFoldersAndLinks",
                   {{Entry::kFolder, "1.cmd"},
                    {Entry::kDanglingLink, "2.cmd"},
                    {Entry::kFile, "3.cmd"},
                    {Entry::kFolder, "5.cmd"},
                    {Entry::kDanglingLink, "7.cmd"}},
                   "4.cmd"},
        NumberCase{"HighNumbersLeaveTheLowFree",
                   {{Entry::kFile, "2.cmd"},
                    {Entry::kFile, "100000.cmd"},
                    {Entry::kFile, "2147483647.cmd"}},
                   "1.cmd"},
        NumberCase{"TakenRunLongerThanTheOtherNames",
                   {{Entry::kFile, "1.cmd"},
                    {Entry::kFile, "2.cmd"},
                    {Entry::kFile, "3.cmd"},
                    {Entry::kFile, "4.cmd"}},
                   "5.cmd"},
        NumberCase{"NamesThatOnlyLookLikeNumbers",
                   {{Entry::kFile, "+1.cmd"},
                    {Entry::kFile, " 1.cmd"},
                    {Entry::kFile, "1.cmd.part"},
                    {Entry::kFile, "1.CMD"},
                    {Entry::kFile, ".cmd"},
                    {Entry::kFile, "2147483648.cmd"},
                    {Entry::kFile, "18446744073709551617.cmd"}},
                   "1.cmd"},
        NumberCase{"TenAfterNine",
                   {{Entry::kFile, "1.cmd"},
                    {Entry::kFile, "2.cmd"},
                    {Entry::kFile, "3.cmd"},
                    {Entry::kFile, "4.cmd"},
                    {Entry::kFile, "5.cmd"},
                    {Entry::kFile, "6.cmd"},
                    {Entry::kFile, "7.cmd"},
                    {Entry::kFile, "8.cmd"},
                    {Entry::kFile, "9.cmd"}},
                   "10.cmd"}),
    [](const ::testing::TestParamInfo<NumberCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(CommandFileTest, WritesExactlyTheBytesOfTheText) {
  const std::vector<std::string> texts = {
      "",
      "open db \"main\"\n",
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x99\x82",
      std::string("nul\0inside", 10),
      std::string(200000, 'q'),
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string written;
    ASSERT_TRUE(WriteCommandFile(&env_, 1, texts[i], &written));
    const std::string name = std::to_string(i + 1) + ".cmd";
    EXPECT_EQ(ReadFileBytes(JobFile(name)), texts[i]) << name;
    struct stat st;
    ASSERT_EQ(stat(JobFile(name).c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), texts[i].size());
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  EXPECT_THAT(env_.lines(), IsEmpty());
}

// The host is the user's own program; nobody else reads or adds commands,
// even under a umask that leaves the group write (umask 002).
TEST_F(CommandFileTest, FileAndFoldersAreTheUsersAloneWhateverTheUmask) {
  for (mode_t mask : {002, 0, 0277}) {
    SCOPED_TRACE(mask);
    TempDir temp;
    SandboxEnv env(temp.path());
    const mode_t old_mask = umask(mask);
    std::string written;
    const bool wrote = WriteCommandFile(&env, 1, "x", &written);
    umask(old_mask);
    ASSERT_TRUE(wrote);
    struct stat st;
    ASSERT_EQ(stat(written.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Every folder it made, from the home's Library down.
    std::string folder = temp.path() + "/Library";
    for (const std::string& part : PathComponents(
             "Group Containers/Q5ZK8WT3NX.com.orvel.Corvada12.scheduleGroup/"
             "job")) {
      ASSERT_EQ(stat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
      folder += "/" + part;
    }
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
}

// Homes that are no sandbox container's data folder: the ".." steps would
// climb out of them.
class PlainHomeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PlainHomeTest, JobFolderIsInTheHomesOwnLibrary) {
  TempDir temp;
  const std::string home = AppendPathComponent(temp.path(), GetParam());
  PosixEnv::Options options;
  options.home = home;
  SandboxEnv env(options);
  const std::string expected =
      home +
      "/Library/Group Containers/"
      "Q5ZK8WT3NX.com.orvel.Corvada12.scheduleGroup/job";
  EXPECT_EQ(CommandFolderPath(&env, 1).value(), expected);

  std::string written;
  ASSERT_TRUE(WriteCommandFile(&env, 1, "text", &written));
  EXPECT_EQ(written, expected + "/1.cmd");
  EXPECT_EQ(ReadFileBytes(expected + "/1.cmd"), "text");
  EXPECT_THAT(env.lines(), IsEmpty());
  // Nothing beside the home's own first folder below the temporary root.
  const std::string top = PathComponents(GetParam())[0];
  EXPECT_THAT(ListFolder(temp.path()), ElementsAre(top));
  EXPECT_FALSE(Exists(AppendPathComponent(temp.path(), "Group Containers")));
}

INSTANTIATE_TEST_SUITE_P(Homes, PlainHomeTest,
                         ::testing::Values("home", "a/b/c/home",
                                           "Library/Containers/id",
                                           "Library/Containers/id/Data/x",
                                           "Files/Containers/id/Data",
                                           "Library/Other/id/Data",
                                           "Library/Containers/id/../Data"));

TEST(PlainHomeErrorTest, LineNamesTheFolderInTheHome) {
  TempDir temp;
  const std::string home = AppendPathComponent(temp.path(), "home");
  temp.WriteFile("home/Library", "in the way");
  PosixEnv::Options options;
  options.home = home;
  SandboxEnv env(options);
  EXPECT_FALSE(WriteCommandFile(&env, 1, "text", nullptr));
  ASSERT_THAT(env.lines(), SizeIs(1));
  EXPECT_THAT(env.lines()[0],
              StartsWith("error in writing file: " + home +
                         "/Library/Group Containers/"
                         "Q5ZK8WT3NX.com.orvel.Corvada12.scheduleGroup/job: "));
}

// A helper run as root with another user's HOME makes nothing there, for a
// plain home and for the home holding a container's data folder.
class ForeignHomeCommandTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ForeignHomeCommandTest, WritesNothingAndSaysWhy) {
  TempDir temp;
  const std::string owner = AppendPathComponent(temp.path(), "user");
  const std::string home = AppendPathComponent(owner, GetParam());
  ASSERT_EQ(mkdir(owner.c_str(), 0755), 0);
  if (chown(owner.c_str(), 12345, 12345) != 0) {
    GTEST_SKIP() << "cannot give a folder to another user";
  }
  PosixEnv::Options options;
  options.home = home;
  SandboxEnv env(options);
  EXPECT_FALSE(WriteCommandFile(&env, 1, "text", nullptr));
  ASSERT_THAT(env.lines(), SizeIs(1));
  EXPECT_THAT(env.lines()[0],
              StartsWith("error in writing file: " + owner +
                         "/Library/Group Containers/"
                         "Q5ZK8WT3NX.com.orvel.Corvada12.scheduleGroup/job: "
                         "folder \"" +
                         owner + "\" belongs to user 12345"));
  EXPECT_THAT(ListFolder(owner), IsEmpty());
}

// The home is this user's, but a folder on the way to the job folder is
// another's (root with HOME=/root and a user's folder linked in): nothing
// is made or written there either.
TEST(ForeignFolderCommandTest, AnotherUsersFolderBelowTheHomeIsNotUsed) {
  TempDir temp;
  const std::string foreign = temp.path() + "/user-library";
  ASSERT_EQ(mkdir(foreign.c_str(), 0755), 0);
  if (chown(foreign.c_str(), 12345, 12345) != 0) {
    GTEST_SKIP() << "cannot give a folder to another user";
  }
  const std::string home = temp.path() + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(symlink(foreign.c_str(), (home + "/Library").c_str()), 0);
  PosixEnv::Options options;
  options.home = home;
  SandboxEnv env(options);
  EXPECT_FALSE(WriteCommandFile(&env, 1, "text", nullptr));
  ASSERT_THAT(env.lines(), SizeIs(1));
  EXPECT_THAT(env.lines()[0],
              HasSubstr(": folder \"" + foreign + "\" belongs to user 12345"));
  EXPECT_THAT(ListFolder(foreign), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Homes, ForeignHomeCommandTest,
                         ::testing::Values("", kSandboxHome));

TEST_F(CommandFileTest, ErrorLineShowsTheFolderTheStepsLeadTo) {
  temp_.WriteFile("Library/Group Containers", "in the way");
  EXPECT_FALSE(WriteCommandFile(&env_, 1, "text", nullptr));
  ASSERT_THAT(env_.lines(), SizeIs(1));
  EXPECT_THAT(env_.lines()[0],
              StartsWith("error in writing file: " + job_ + ": "));
}

// Where a plain file stands in the way of the job folder.
class BlockedFolderTest : public CommandFileTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(BlockedFolderTest, NoFileAndExactlyOneLine) {
  const std::string blocker = GetParam();
  temp_.WriteFile(blocker, "in the way");

  EXPECT_FALSE(WriteCommandFile(&env_, 1, "text", nullptr));

  ASSERT_THAT(env_.lines(), SizeIs(1));
  EXPECT_THAT(env_.lines()[0], StartsWith("error in writing file: "));
  EXPECT_GT(env_.lines()[0].size(), strlen("error in writing file: "));
  EXPECT_EQ(ReadFileBytes(AppendPathComponent(temp_.path(), blocker)),
            "in the way");
  EXPECT_FALSE(Exists(JobFile("1.cmd")));
}

INSTANTIATE_TEST_SUITE_P(
    Blockers, BlockedFolderTest,
    ::testing::Values("Library/Group Containers",
                      "Library/Group Containers/"
                      "Q5ZK8WT3NX.com.orvel.Corvada12.scheduleGroup",
                      kGroupJob));

TEST_F(CommandFileTest, ServerTypeWithoutIdentifierWritesNothing) {
  for (ServerType type : {0, 7, 49, -1}) {
    SandboxEnv env(temp_.path());
    EXPECT_FALSE(WriteCommandFile(&env, type, "text", nullptr));
    EXPECT_THAT(env.lines(),
                ElementsAre("error in writing file: no application identifier "
                            "for server type " +
                            std::to_string(type)));
  }
  EXPECT_FALSE(
      Exists(AppendPathComponent(temp_.path(), "Library/Group Containers")));
}

TEST(Utf8Test, AcceptsWellFormedAndRejectsTheRest) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain", true},
      {std::string("\0", 1), true},
      {"\x7F", true},
      {"\xC2\x80", true},          // U+0080
      {"\xDF\xBF", true},          // U+07FF
      {"\xE0\xA0\x80", true},      // U+0800
      {"\xED\x9F\xBF", true},      // U+D7FF
      {"\xEE\x80\x80", true},      // U+E000
      {"\xEF\xBF\xBF", true},      // U+FFFF
      {"\xF0\x90\x80\x80", true},  // U+10000
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\x80", false},             // lone continuation
      {"\xBF", false},
      {"\xC0\xAF", false},  // overlong "/"
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xED\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},
      {"\xFE", false},
      {"\xFF", false},
      {"abc\xC3", false},  // cut short at the end
      {"\xE2\x82", false},
      {"\xF0\x9F\x99", false},
      {"\xC3(", false},  // continuation missing
      {"\xE2\x28\xA1", false},
      {"ok \xC3\xA9 then \xFF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid)
        << ::testing::PrintToString(c.bytes);
  }
}

TEST_F(CommandFileTest, InvalidUtf8WritesNothing) {
  for (const std::string text : {"\xFF", "ab\xC0\xAF", "\xED\xA0\x80"}) {
    SandboxEnv env(temp_.path());
    EXPECT_FALSE(WriteCommandFile(&env, 1, text, nullptr));
    ASSERT_THAT(env.lines(), SizeIs(1));
    EXPECT_THAT(env.lines()[0],
                StartsWith("error in writing file: the command text is not "
                           "valid UTF-8"));
  }
  EXPECT_FALSE(Exists(job_));
}

TEST(CommandFileNoHomeTest, NothingIsMadeBelowTheWorkingFolder) {
  TempDir temp;
  PosixEnv::Options options;
  options.home = "";
  SandboxEnv env(options);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(temp.path().c_str()), 0);
  const bool written = WriteCommandFile(&env, 1, "text", nullptr);
  const std::vector<std::string> made = ListFolder(".");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(written);
  EXPECT_THAT(made, IsEmpty());
  EXPECT_FALSE(CommandFolderPath(&env, 1).ok());
  EXPECT_THAT(env.lines(), ElementsAre("error in writing file: no home folder "
                                       "to place the job folder in"));
}

// Lets another writer take each number between the reading of the folder
// and the link, `steals` times; a stolen name may be a file or a link to
// `victim`.
class RacingEnv : public SandboxEnv {
 public:
  RacingEnv(const std::string& root, int steals, std::string victim)
      : SandboxEnv(root), steals_(steals), victim_(std::move(victim)) {}

  Result<std::unique_ptr<PendingFile>> WritePendingFile(
      const std::string& folder, std::string_view bytes) override {
    Result<std::unique_ptr<PendingFile>> file =
        SandboxEnv::WritePendingFile(folder, bytes);
    if (!file) return file;
    return std::unique_ptr<PendingFile>(
        std::make_unique<StolenNames>(this, std::move(*file)));
  }

  std::vector<std::string> attempts;

 private:
  class StolenNames : public PendingFile {
   public:
    StolenNames(RacingEnv* env, std::unique_ptr<PendingFile> file)
        : env_(env), file_(std::move(file)) {}
    Status Publish(const std::string& path) override {
      env_->attempts.push_back(path);
      if (env_->steals_-- > 0) {
        if (env_->victim_.empty()) {
          Result<std::unique_ptr<PendingFile>> theirs =
              env_->SandboxEnv::WritePendingFile(
                  path.substr(0, path.rfind('/')), "theirs");
          EXPECT_TRUE(theirs && (*theirs)->Publish(path));
        } else {
          EXPECT_EQ(symlink(env_->victim_.c_str(), path.c_str()), 0);
        }
      }
      return file_->Publish(path);
    }

   private:
    RacingEnv* env_;
    std::unique_ptr<PendingFile> file_;
  };

  int steals_;
  std::string victim_;
};

TEST_F(CommandFileTest, NumberTakenMeanwhileMovesOnToTheNextFreeOne) {
  // 3 exists from the start; the writer loses 1 and 2 to others.
  temp_.WriteFile(std::string(kGroupJob) + "/3.cmd", "old 3");
  RacingEnv env(temp_.path(), 2, "");
  std::string written;
  ASSERT_TRUE(WriteCommandFile(&env, 1, "mine", &written));

  EXPECT_THAT(env.lines(), IsEmpty());
  ASSERT_THAT(env.attempts, SizeIs(3));
  EXPECT_THAT(env.attempts[2], testing::EndsWith("/4.cmd"));
  EXPECT_EQ(ReadFileBytes(JobFile("1.cmd")), "theirs");
  EXPECT_EQ(ReadFileBytes(JobFile("2.cmd")), "theirs");
  EXPECT_EQ(ReadFileBytes(JobFile("3.cmd")), "old 3");
  EXPECT_EQ(ReadFileBytes(JobFile("4.cmd")), "mine");
}

TEST_F(CommandFileTest, LinkPlacedAtTheNameIsNeverFollowed) {
  const std::string victim = temp_.WriteFile("victim", "precious");
  const std::string dangling = AppendPathComponent(temp_.path(), "nowhere");
  for (const std::string& target : {victim, dangling}) {
    TempDir other;
    RacingEnv env(other.path(), 1, target);
    ASSERT_TRUE(env.CreateFolders(
        AppendPathComponent(other.path(), kSandboxHome), 0777));
    std::string written;
    ASSERT_TRUE(WriteCommandFile(&env, 1, "mine", &written));
    EXPECT_THAT(written, testing::EndsWith("/2.cmd"));
    EXPECT_EQ(ReadFileBytes(written), "mine");
    EXPECT_THAT(env.lines(), IsEmpty());
  }
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  EXPECT_FALSE(Exists(dangling));
}

// Runs WriteCommandFile in a child process whose files may grow to
// `limit` bytes and that ignores SIGXFSZ, so an oversized write fails with
// EFBIG. The child reports "1" or "0" for the write's result, then the log
// lines it saw, one a line.
struct ChildResult {
  bool exited = false;
  bool returned_true = false;
  std::vector<std::string> lines;
};

ChildResult WriteUnderFileSizeLimit(const std::string& root, rlim_t limit,
                                    const std::string& text) {
  const ChildOutcome child = RunInChild([&](std::string* report) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 3;
    SandboxEnv env(root);
    *report = WriteCommandFile(&env, 1, text, nullptr) ? "1" : "0";
    for (const std::string& line : env.lines()) *report += "\n" + line;
    return 0;
  });
  ChildResult result;
  result.exited = child.Succeeded();
  if (child.report.empty()) return result;
  result.returned_true = child.report[0] == '1';
  size_t start = child.report.find('\n');
  while (start != std::string::npos) {
    const size_t end = child.report.find('\n', start + 1);
    result.lines.push_back(child.report.substr(
        start + 1, end == std::string::npos ? end : end - start - 1));
    start = end;
  }
  return result;
}

TEST_F(CommandFileTest, WriteCutShortByFileSizeLimitLeavesNoFile) {
  const std::string text(64 * 1024, 'z');
  ChildResult cut = WriteUnderFileSizeLimit(temp_.path(), 4096, text);
  ASSERT_TRUE(cut.exited);
  EXPECT_FALSE(cut.returned_true);
  ASSERT_THAT(cut.lines, SizeIs(1));
  EXPECT_THAT(cut.lines[0], StartsWith("error in writing file: "));
  EXPECT_THAT(cut.lines[0], HasSubstr("1.cmd"));
  EXPECT_THAT(ListFolder(job_), IsEmpty());  // the folder stays, empty

  // A text that just fits the limit is written whole.
  ChildResult fits =
      WriteUnderFileSizeLimit(temp_.path(), 4096, std::string(4096, 'f'));
  ASSERT_TRUE(fits.exited);
  EXPECT_TRUE(fits.returned_true);
  EXPECT_THAT(fits.lines, IsEmpty());
  EXPECT_EQ(ReadFileBytes(JobFile("1.cmd")), std::string(4096, 'f'));
}

// A distinct text per writer and round, of varied length, so that a mixed
// or cut file could not pass for another.
std::string ConcurrentText(int process, int thread, int round) {
  std::string text = "process " + std::to_string(process) + " thread " +
                     std::to_string(thread) + " round " +
                     std::to_string(round) + "\n";
  const size_t filler =
      static_cast<size_t>((round * 977 + process * 131 + thread * 17) % 6000);
  text.append(filler, static_cast<char>('a' + (process * 2 + thread) % 26));
  return text + "\nend";
}

TEST_F(CommandFileTest, ManyProcessesAndThreadsNeverShareOrLoseAFile) {
  constexpr int kProcesses = 4;
  constexpr int kThreads = 2;
  constexpr int kRounds = 80;
  ChildProcesses children;
  for (int p = 0; p < kProcesses; ++p) {
    children.Start([&, p](std::string*) {
      SandboxEnv env(temp_.path());
      std::atomic<int> failures{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int r = 0; r < kRounds; ++r) {
            if (!WriteCommandFile(&env, 1, ConcurrentText(p, t, r), nullptr)) {
              ++failures;
            }
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      return failures == 0 && env.lines().empty() ? 0 : 1;
    });
  }
  for (const ChildOutcome& child : children.WaitAll()) {  // all start at once
    EXPECT_TRUE(child.Succeeded()) << child.Describe();
  }

  std::multiset<std::string> expected;
  for (int p = 0; p < kProcesses; ++p) {
    for (int t = 0; t < kThreads; ++t) {
      for (int r = 0; r < kRounds; ++r) {
        expected.insert(ConcurrentText(p, t, r));
      }
    }
  }
  std::multiset<std::string> found;
  std::set<std::string> names;
  for (const std::string& name : ListFolder(job_)) {
    names.insert(name);
    found.insert(ReadFileBytes(JobFile(name)));
  }
  constexpr int kTexts = kProcesses * kThreads * kRounds;
  EXPECT_EQ(found.size(), static_cast<size_t>(kTexts));
  EXPECT_TRUE(found == expected);
  // No gaps: the lowest free number was always taken.
  std::set<std::string> numbered;
  for (int i = 1; i <= kTexts; ++i) numbered.insert(std::to_string(i) + ".cmd");
  EXPECT_TRUE(names == numbered);
}

TEST_F(CommandFileTest, DelegateWritesForItsServerType) {
  RunLoop loop(&env_);
  SHAppDelegate mysql(&env_, &loop, [] { return ServerType{1}; });
  mysql.writeCmdFile("first");
  mysql.writeCmdFile("second");
  EXPECT_EQ(ReadFileBytes(JobFile("1.cmd")), "first");
  EXPECT_EQ(ReadFileBytes(JobFile("2.cmd")), "second");
  EXPECT_THAT(env_.lines(), IsEmpty());

  SHAppDelegate none(&env_, &loop, [] { return ServerType{0}; });
  none.writeCmdFile("third");
  EXPECT_THAT(ListFolder(job_), ElementsAre("1.cmd", "2.cmd"));
  EXPECT_THAT(env_.lines(),
              ElementsAre("error in writing file: no application identifier "
                          "for server type 0"));
}

}  // namespace
}  // namespace sh
