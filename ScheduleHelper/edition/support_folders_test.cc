#include "edition/support_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/path.h"
#include "testing/fake_env.h"
#include "testing/staged_layout.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

class SupportFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { CORVADA_Company_Name = "Quillbrook Labs"; }
  void TearDown() override { CORVADA_Company_Name = "Quillbrook Labs"; }

  std::string Support() const { return dir_.path() + "/home/.local/share"; }
  std::string Company() const { return Support() + "/Quillbrook Labs"; }
  std::string Product() const {
    return Company() + "/Corvada CC/Corvada for MySQL";
  }
  bool IsDir(const std::string& path) {
    return env_.Stat(path).exists && env_.Stat(path).is_folder;
  }

  TempDir dir_;
  FakeEnv env_{dir_.path()};
};

TEST_F(SupportFoldersTest, CreatesTheWholeChainOnceAndNothingAfter) {
  EXPECT_FALSE(env_.FileExists(Support()));
  // Even with a umask that leaves the group write.
  const mode_t old_umask = umask(002);
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env_, 1).value_or(""), Product());
  umask(old_umask);
  EXPECT_TRUE(IsDir(Company()));
  EXPECT_TRUE(IsDir(Company() + "/Corvada CC"));
  EXPECT_TRUE(IsDir(Product()));
  // Every folder made is private to the user.
  for (const std::string& folder :
       {dir_.path() + "/home/.local", Support(), Company(),
        Company() + "/Corvada CC", Product()}) {
    EXPECT_EQ(env_.Stat(folder).mode & 0777, 0700u) << folder;
  }

  // A marker shows that the second call recreates nothing.
  std::string marker = dir_.WriteFile(
      "home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL/m", "x");
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env_, 1).value_or(""), Product());
  EXPECT_TRUE(env_.FileExists(marker));
  EXPECT_TRUE(env_.log_lines.empty());
}

// Counts what a caller asks of the files.
class CountingEnv : public FakeEnv {
 public:
  using FakeEnv::FakeEnv;
  int stats = 0, exists = 0, creates = 0, usable = 0;
  Status MayUseFolder(const std::string& path) override {
    ++usable;
    return FakeEnv::MayUseFolder(path);
  }
  FileInfo Stat(const std::string& path) override {
    ++stats;
    return FakeEnv::Stat(path);
  }
  bool FileExists(const std::string& path) override {
    ++exists;
    return FakeEnv::FileExists(path);
  }
  Status CreateFolders(const std::string& path, uint32_t mode) override {
    ++creates;
    return FakeEnv::CreateFolders(path, mode);
  }
};

// Every pass asks for the folder: once it is there, that costs one question
// of whose it is (one look while it is the folder found usable before) and
// one look at it, nothing more.
TEST_F(SupportFoldersTest, AFolderAlreadyThereIsFoundWithTwoLooks) {
  CountingEnv env(dir_.path());
  ASSERT_EQ(CorvadaApplicationSupportFolder(&env, 1).value_or(""), Product());
  env.stats = env.exists = env.creates = env.usable = 0;
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env, 1).value_or(""), Product());
  EXPECT_EQ(env.usable, 1);
  EXPECT_EQ(env.stats, 1);
  EXPECT_EQ(env.exists, 0);
  EXPECT_EQ(env.creates, 0);
  EXPECT_TRUE(env.log_lines.empty());
}

TEST_F(SupportFoldersTest, EachEditionHasItsOwnFolder) {
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env_, 50).value_or(""),
            Company() + "/Corvada CC/Corvada Plenara");
  EXPECT_TRUE(IsDir(Company() + "/Corvada CC/Corvada Plenara"));
}

TEST_F(SupportFoldersTest, PlainFileAsCompanyFolderIsReturnedAndNotLogged) {
  dir_.WriteFile("home/.local/share/Quillbrook Labs", "not a folder");
  EXPECT_EQ(CompanyApplicationSupportFolder(&env_).value_or(""), Company());
  EXPECT_FALSE(IsDir(Company()));
  // The product folder cannot be made below a file; that is silent.
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env_, 1).value_or(""), Product());
  EXPECT_FALSE(env_.FileExists(Product()));
  EXPECT_TRUE(env_.log_lines.empty());
}

// Application Support is elsewhere, or nowhere when `blocked` is empty.
class BlockedSupportEnv : public FakeEnv {
 public:
  using FakeEnv::FakeEnv;
  std::string blocked;
  Result<std::string> ApplicationSupportFolder() override {
    if (blocked.empty()) return Failure{"no home folder"};
    return blocked;
  }
};

TEST_F(SupportFoldersTest, FailedCompanyCreationLogsOnceAndCreatesNothing) {
  BlockedSupportEnv env(dir_.path());
  // A plain file stands where a folder of the company path must go.
  dir_.WriteFile("support/plain", "x");
  env.blocked = dir_.path() + "/support";
  CORVADA_Company_Name = "plain/Quillbrook Labs";
  const std::string company = env.blocked + "/plain/Quillbrook Labs";

  const Result<std::string> none = CompanyApplicationSupportFolder(&env);
  ASSERT_FALSE(none.ok());
  // The failure says what the line says, for a caller that words its own.
  EXPECT_EQ(none.error(), "Not a directory");
  EXPECT_EQ(none.code(), FailureCode::kIOError);
  ASSERT_EQ(env.log_lines.size(), 1u);
  EXPECT_EQ(env.log_lines[0],
            "error when creating path \"" + company + "\": Not a directory");

  env.log_lines.clear();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_FALSE(CorvadaApplicationSupportFolder(&env, 1).ok());
  EXPECT_EQ(env.log_lines.size(), 1u);  // the company line only
  // Nothing was made relative to the working folder.
  EXPECT_FALSE(env.FileExists(std::string(cwd) + "/Corvada CC"));
}

TEST_F(SupportFoldersTest, MissingOrUncreatableApplicationSupportIsSilent) {
  BlockedSupportEnv env(dir_.path());
  const std::string file = dir_.WriteFile("plain", "x");
  for (const std::string& blocked : {std::string(), file + "/support"}) {
    env.blocked = blocked;
    EXPECT_FALSE(CompanyApplicationSupportFolder(&env).ok()) << blocked;
    EXPECT_FALSE(CorvadaApplicationSupportFolder(&env, 1).ok()) << blocked;
  }
  EXPECT_TRUE(env.log_lines.empty());
}

TEST_F(SupportFoldersTest, CompanyNameIsReadOnEveryCall) {
  CORVADA_Company_Name = "Other Co";
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env_, 1).value_or(""),
            Support() + "/Other Co/Corvada CC/Corvada for MySQL");
  EXPECT_TRUE(IsDir(Support() + "/Other Co/Corvada CC/Corvada for MySQL"));
  EXPECT_FALSE(env_.FileExists(Company()));
}

// A home folder of another user, as a helper run as root with that user's
// HOME (sudo -E) finds it.
class ForeignHomeTest : public SupportFoldersTest {
 protected:
  void SetUp() override {
    SupportFoldersTest::SetUp();
    home_ = dir_.path() + "/home";
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    if (chown(home_.c_str(), kOtherUser, kOtherUser) != 0) {
      GTEST_SKIP() << "cannot give a folder to another user";
    }
  }
  static constexpr uint32_t kOtherUser = 12345;
  std::string home_;
};

TEST_F(ForeignHomeTest, NothingIsCreatedAndEachAskingSaysWhy) {
  // A pass asks once, so this is one line a pass.
  EXPECT_FALSE(CorvadaApplicationSupportFolder(&env_, 1).ok());
  EXPECT_TRUE(ListFolder(home_).empty());
  const std::string line =
      "error when creating path \"" + Support() + "\": folder \"" + home_ +
      "\" belongs to user 12345, not to user " + std::to_string(geteuid()) +
      " that runs this program";
  EXPECT_EQ(env_.log_lines, std::vector<std::string>{line});

  EXPECT_FALSE(CompanyApplicationSupportFolder(&env_).ok());
  EXPECT_EQ(env_.log_lines, (std::vector<std::string>{line, line}));
  EXPECT_TRUE(ListFolder(home_).empty());
}

TEST_F(ForeignHomeTest, FoldersAlreadyThereAreNotUsedEither) {
  // Made by the user: a lock file or anything else put there now would be
  // this process's.
  ASSERT_TRUE(env_.CreateFolders(Product(), 0755));
  EXPECT_FALSE(CorvadaApplicationSupportFolder(&env_, 1).ok());
  EXPECT_EQ(env_.log_lines.size(), 1u);
}

TEST_F(ForeignHomeTest, SupportOutsideTheHomeIsStillCreated) {
  PosixEnv::Options options = StagedLayoutOptions(dir_.path());
  options.app_support_root = dir_.path() + "/data";
  FakeEnv env(options);
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env, 1).value_or(""),
            dir_.path() + "/data/Quillbrook Labs/Corvada CC/Corvada for MySQL");
  EXPECT_TRUE(env.Stat(dir_.path() + "/data/Quillbrook Labs").is_folder);
  EXPECT_TRUE(env.log_lines.empty());
}

// Root with HOME=/root and the user's XDG_DATA_HOME (su without -, sudo -E):
// the home is this process's own, the data folder the user's, however it
// is spelled. Nothing is made or used there.
TEST_F(ForeignHomeTest, AnotherUsersDataFolderIsNotUsedHoweverSpelled) {
  const std::string own_home = dir_.path() + "/root";
  ASSERT_EQ(mkdir(own_home.c_str(), 0700), 0);
  for (const std::string& support :
       {home_ + "/.local/share", own_home + "/../home/.local/share",
        own_home + "/./../home//.local/share/"}) {
    SCOPED_TRACE(support);
    PosixEnv::Options options = StagedLayoutOptions(dir_.path());
    options.home = own_home;
    options.app_support_root = support;
    FakeEnv env(options);
    EXPECT_FALSE(CorvadaApplicationSupportFolder(&env, 1).ok());
    EXPECT_FALSE(CompanyApplicationSupportFolder(&env).ok());
    ASSERT_EQ(env.log_lines.size(), 2u);
    EXPECT_NE(env.log_lines[0].find("folder \"" + home_ +
                                    "\" belongs to user 12345, not to user"),
              std::string::npos)
        << env.log_lines[0];
    EXPECT_TRUE(ListFolder(home_).empty());
  }
  // Made by the user already: still not used, and nothing is added.
  ASSERT_EQ(mkdir((home_ + "/.local").c_str(), 0700), 0);
  ASSERT_EQ(chown((home_ + "/.local").c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chown(home_.c_str(), 0, 0), 0);
  PosixEnv::Options options = StagedLayoutOptions(dir_.path());
  options.home = own_home;
  options.app_support_root = own_home + "/../home/.local/share";
  FakeEnv env(options);
  EXPECT_FALSE(CorvadaApplicationSupportFolder(&env, 1).ok());
  EXPECT_EQ(ListFolder(home_ + "/.local"), std::vector<std::string>{});
}

// Whose the folders on a path are, as the kernel walks it.
TEST_F(ForeignHomeTest, AFolderIsUsableWhenNothingOnItsWayIsAnotherUsers) {
  const std::string own = dir_.path() + "/own";
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(symlink(home_.c_str(), (own + "/to-foreign").c_str()), 0);
  ASSERT_EQ(symlink(own.c_str(), (dir_.path() + "/foreign-link").c_str()), 0);
  ASSERT_EQ(
      lchown((dir_.path() + "/foreign-link").c_str(), kOtherUser, kOtherUser),
      0);
  const std::string foreign = " belongs to user 12345, not to user " +
                              std::to_string(geteuid()) +
                              " that runs this program";
  const struct {
    std::string path;
    std::string reason;  // "" when usable
  } cases[] = {
      {own, ""},
      {own + "/missing/below", ""},
      {own + "/missing/../..", ""},
      {home_, "folder \"" + home_ + "\"" + foreign},
      {home_ + "/missing/deeper", "folder \"" + home_ + "\"" + foreign},
      {own + "/../home/x", "folder \"" + home_ + "\"" + foreign},
      {own + "/missing/../../home", "folder \"" + home_ + "\"" + foreign},
      {own + "/to-foreign/x", "folder \"" + home_ + "\"" + foreign},
      {dir_.path() + "/foreign-link/x",
       "link \"" + dir_.path() + "/foreign-link\"" + foreign},
  };
  for (const auto& c : cases) {
    const Status usable = env_.MayUseFolder(c.path);
    EXPECT_EQ(usable.ok(), c.reason.empty()) << c.path;
    EXPECT_EQ(usable.error(), c.reason) << c.path;
    if (!usable) {
      EXPECT_EQ(usable.code(), FailureCode::kRefused) << c.path;
    }
  }
  EXPECT_FALSE(env_.MayUseFolder(home_).ok());
}

}  // namespace
}  // namespace sh
