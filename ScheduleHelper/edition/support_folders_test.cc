#include "edition/support_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/path.h"
#include "testing/fake_env.h"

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
    return env_.Stat(path).exists && env_.Stat(path).is_directory;
  }

  TempDir dir_;
  FakeEnv env_{dir_.path()};
};

TEST_F(SupportFoldersTest, CreatesTheWholeChainOnceAndNothingAfter) {
  EXPECT_FALSE(env_.FileExists(Support()));
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env_, 1), Product());
  EXPECT_TRUE(IsDir(Company()));
  EXPECT_TRUE(IsDir(Company() + "/Corvada CC"));
  EXPECT_TRUE(IsDir(Product()));
  // Application Support itself is private to the user.
  EXPECT_EQ(env_.Stat(Support()).mode & 0777, 0700u);

  // A marker shows that the second call recreates nothing.
  std::string marker = dir_.WriteFile(
      "home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL/m", "x");
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env_, 1), Product());
  EXPECT_TRUE(env_.FileExists(marker));
  EXPECT_TRUE(env_.log_lines.empty());
}

TEST_F(SupportFoldersTest, EachEditionHasItsOwnFolder) {
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env_, 50),
            Company() + "/Corvada CC/Corvada Plenara");
  EXPECT_TRUE(IsDir(Company() + "/Corvada CC/Corvada Plenara"));
}

TEST_F(SupportFoldersTest, PlainFileAsCompanyFolderIsReturnedAndNotLogged) {
  dir_.WriteFile("home/.local/share/Quillbrook Labs", "not a folder");
  EXPECT_EQ(CompanyApplicationSupportFolder(&env_), Company());
  EXPECT_FALSE(IsDir(Company()));
  // The product folder cannot be made below a file; that is silent.
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env_, 1), Product());
  EXPECT_FALSE(env_.FileExists(Product()));
  EXPECT_TRUE(env_.log_lines.empty());
}

// Application Support lies below a plain file, so the company folder cannot
// be created.
class BlockedSupportEnv : public FakeEnv {
 public:
  using FakeEnv::FakeEnv;
  std::string blocked;
  std::optional<std::string> ApplicationSupportFolder() override {
    return blocked;
  }
};

TEST_F(SupportFoldersTest, FailedCompanyCreationLogsOnceAndCreatesNothing) {
  BlockedSupportEnv env(dir_.path());
  std::string file = dir_.WriteFile("plain", "x");
  env.blocked = file + "/support";
  const std::string company = env.blocked + "/Quillbrook Labs";

  EXPECT_EQ(CompanyApplicationSupportFolder(&env), "");
  ASSERT_EQ(env.log_lines.size(), 1u);
  EXPECT_EQ(env.log_lines[0],
            "error when creating path \"" + company + "\": Not a directory");

  env.log_lines.clear();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env, 1), "");
  EXPECT_EQ(env.log_lines.size(), 1u);  // the company line only
  // Nothing was made relative to the working folder.
  EXPECT_FALSE(env.FileExists(std::string(cwd) + "/Corvada CC"));
}

TEST_F(SupportFoldersTest, MissingApplicationSupportGivesEmptyPaths) {
  BlockedSupportEnv env(dir_.path());
  env.blocked = "";
  EXPECT_EQ(CompanyApplicationSupportFolder(&env), "");
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env, 1), "");
  EXPECT_TRUE(env.log_lines.empty());
}

TEST_F(SupportFoldersTest, CompanyNameIsReadOnEveryCall) {
  CORVADA_Company_Name = "Other Co";
  EXPECT_EQ(CorvadaApplicationSupportFolder(&env_, 1),
            Support() + "/Other Co/Corvada CC/Corvada for MySQL");
  EXPECT_TRUE(IsDir(Support() + "/Other Co/Corvada CC/Corvada for MySQL"));
  EXPECT_FALSE(env_.FileExists(Company()));
}

}  // namespace
}  // namespace sh
