#include "platform/trusted_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "testing/acl.h"
#include "testing/fake_env.h"

namespace sh {
namespace {

// A host laid out below a fresh folder: <dir>/Host.app/Contents/MacOS/host,
// every part owned by the test's user and writable only by it.
struct HostLayout {
  HostLayout() {
    program_ = dir_.WriteFile("Host.app/Contents/MacOS/host", "#!/bin/sh\n");
    EXPECT_EQ(chmod(program_.c_str(), 0755), 0);
  }
  std::string At(const std::string& relative) const {
    return dir_.path() + "/" + relative;
  }
  std::optional<std::string> Reason(const std::string& path) const {
    const Status trusted = IsTrustedProgram(path, geteuid());
    if (trusted) return std::nullopt;
    return trusted.error();
  }

  TempDir dir_;
  std::string program_;
};

class TrustedPathTest : public ::testing::Test, public HostLayout {};

TEST_F(TrustedPathTest, AHostOnlyItsUserCanChangeMayStart) {
  EXPECT_EQ(Reason(program_), std::nullopt);
  EXPECT_EQ(Reason("/bin/sh"), std::nullopt);  // root's, through a link
}

TEST_F(TrustedPathTest, AnythingOthersCouldChangeIsRefusedAndNamed) {
  const struct {
    const char* name;
    std::function<void(HostLayout*)> arrange;
    std::string path;    // relative to the folder, "" = the program
    std::string reason;  // the exact reason; "@" stands for the folder
  } cases[] = {
      {"folder writable by all",
       [](HostLayout* t) {
         ASSERT_EQ(chmod(t->At("Host.app").c_str(), 0777), 0);
       },
       "", "folder \"@/Host.app\" is writable by others"},
      {"program writable by all",
       [](HostLayout* t) { ASSERT_EQ(chmod(t->program_.c_str(), 0757), 0); },
       "", "writable by others"},
      {"a folder, not a program", [](HostLayout*) {}, "Host.app",
       "Is a directory"},
      {"missing", [](HostLayout*) {}, "Host.app/none",
       "No such file or directory"},
      {"a FIFO",
       [](HostLayout* t) { ASSERT_EQ(mkfifo(t->At("fifo").c_str(), 0755), 0); },
       "fifo", "not a regular file"},
      {"link to a program in a folder writable by all",
       [](HostLayout* t) {
         ASSERT_EQ(mkdir(t->At("open").c_str(), 0777), 0);
         ASSERT_EQ(chmod(t->At("open").c_str(), 0777), 0);
         ASSERT_EQ(rename(t->program_.c_str(), t->At("open/host").c_str()), 0);
         ASSERT_EQ(symlink(t->At("open/host").c_str(), t->program_.c_str()), 0);
       },
       "", "folder \"@/open\" is writable by others"},
      {"link in a folder writable by all",
       [](HostLayout* t) {
         ASSERT_EQ(mkdir(t->At("open").c_str(), 0777), 0);
         ASSERT_EQ(chmod(t->At("open").c_str(), 0777), 0);
         ASSERT_EQ(symlink(t->At("Host.app").c_str(), t->At("open/h").c_str()),
                   0);
       },
       "open/h/Contents/MacOS/host", "folder \"@/open\" is writable by others"},
      {"relative", [](HostLayout*) {}, "-", "not an absolute path"},
      // Another member of the group could swap the host for a file of
      // their own between the check and the start.
      {"folder writable by its group",
       [](HostLayout* t) {
         ASSERT_EQ(chmod(t->At("Host.app/Contents").c_str(), 02775), 0);
       },
       "", "folder \"@/Host.app/Contents\" is writable by its group"},
      {"program writable by its group",
       [](HostLayout* t) { ASSERT_EQ(chmod(t->program_.c_str(), 0775), 0); },
       "", "writable by its group"},
      {"link to a program writable by its group",
       [](HostLayout* t) {
         ASSERT_EQ(chmod(t->program_.c_str(), 0775), 0);
         ASSERT_EQ(symlink(t->program_.c_str(), t->At("h").c_str()), 0);
       },
       "h",
       "link target \"@/Host.app/Contents/MacOS/host\" is writable by "
       "its group"},
      {"a link's target folder writable by its group, reached relatively",
       [](HostLayout* t) {
         ASSERT_EQ(mkdir(t->At("shared").c_str(), 0775), 0);
         ASSERT_EQ(chmod(t->At("shared").c_str(), 0775), 0);
         ASSERT_EQ(symlink("../Host.app", t->At("shared/h").c_str()), 0);
         ASSERT_EQ(
             symlink("shared/h/Contents/MacOS/host", t->At("entry").c_str()),
             0);
       },
       "entry", "folder \"@/shared\" is writable by its group"},
      {"a folder writable by its group left again through ..",
       [](HostLayout* t) {
         ASSERT_EQ(mkdir(t->At("shared").c_str(), 0775), 0);
         ASSERT_EQ(chmod(t->At("shared").c_str(), 0775), 0);
       },
       "shared/../Host.app/Contents/MacOS/host",
       "folder \"@/shared\" is writable by its group"},
      {"dangling link",
       [](HostLayout* t) {
         ASSERT_EQ(symlink(t->At("gone").c_str(), t->At("h").c_str()), 0);
       },
       "h", "link target \"@/gone\": No such file or directory"},
      {"a file where a folder must be", [](HostLayout*) {},
       "Host.app/Contents/MacOS/host/x",
       "folder \"@/Host.app/Contents/MacOS/host\" is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostLayout t;
    c.arrange(&t);
    const std::string path = c.path == "-"    ? "Host.app/Contents/MacOS/host"
                             : c.path.empty() ? t.program_
                                              : t.At(c.path);
    std::string reason = c.reason;
    if (size_t at = reason.find('@'); at != std::string::npos) {
      reason.replace(at, 1, t.dir_.path());
    }
    EXPECT_EQ(t.Reason(path), reason);
  }
}

TEST_F(TrustedPathTest, AStickyFolderWritableByAllIsLikeTmp) {
  ASSERT_EQ(chmod(At("Host.app").c_str(), 01777), 0);
  EXPECT_EQ(Reason(program_), std::nullopt);
  ASSERT_EQ(chmod(At("Host.app").c_str(), 01775), 0);
  EXPECT_EQ(Reason(program_), std::nullopt);
  // What lies below it is checked all the same.
  ASSERT_EQ(chmod(At("Host.app/Contents").c_str(), 0775), 0);
  EXPECT_EQ(Reason(program_), "folder \"" + At("Host.app/Contents") +
                                  "\" is writable by its group");
}

TEST_F(TrustedPathTest, WriteGrantedByAnAclIsRefusedAndNamed) {
  const std::string folder = At("Host.app/Contents");
  std::string error;
  if (!GrantWriteThroughAcl(folder, 4321, &error)) {
    GTEST_SKIP() << "no ACLs here: " << error;
  }
  EXPECT_EQ(Reason(program_), "folder \"" + folder +
                                  "\" is writable by user 4321 through an ACL");
  // The mask takes the write away again.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(Reason(program_), std::nullopt);
  ASSERT_TRUE(GrantWriteThroughAcl(program_, 4321, &error)) << error;
  EXPECT_EQ(Reason(program_), "writable by user 4321 through an ACL");
}

TEST_F(TrustedPathTest, AnotherUsersLinkIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving links away needs root";
  // In place of the host: it leads to a file the user owns, but its owner
  // may point it elsewhere at any time.
  const std::string real = At("Host.app/Contents/MacOS/real");
  ASSERT_EQ(rename(program_.c_str(), real.c_str()), 0);
  ASSERT_EQ(symlink(real.c_str(), program_.c_str()), 0);
  ASSERT_EQ(lchown(program_.c_str(), 4321, 4321), 0);
  EXPECT_EQ(Reason(program_),
            "link \"" + program_ + "\" is owned by user 4321");
  // Along the way, in a link's target.
  ASSERT_EQ(unlink(program_.c_str()), 0);
  ASSERT_EQ(rename(real.c_str(), program_.c_str()), 0);
  ASSERT_EQ(symlink("Host.app", At("inner").c_str()), 0);
  ASSERT_EQ(lchown(At("inner").c_str(), 4321, 4321), 0);
  ASSERT_EQ(symlink(At("inner/Contents/MacOS/host").c_str(), At("h").c_str()),
            0);
  EXPECT_EQ(Reason(At("h")),
            "link \"" + At("inner") + "\" is owned by user 4321");
  // A link of root's or the user's is fine.
  ASSERT_EQ(lchown(At("inner").c_str(), 0, 0), 0);
  EXPECT_EQ(Reason(At("h")), std::nullopt);
}

TEST_F(TrustedPathTest, AnotherUsersFileOrFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  ASSERT_EQ(chown(At("Host.app/Contents").c_str(), 4321, 4321), 0);
  EXPECT_EQ(Reason(program_),
            "folder \"" + At("Host.app/Contents") + "\" is owned by user 4321");
  ASSERT_EQ(chown(At("Host.app/Contents").c_str(), 0, 0), 0);
  ASSERT_EQ(chown(program_.c_str(), 4321, 4321), 0);
  EXPECT_EQ(Reason(program_), "owned by user 4321");
  // The helper's own user may own it.
  EXPECT_TRUE(IsTrustedProgram(program_, 4321).ok());
}

}  // namespace
}  // namespace sh
