// Whom the helper lets decide what runs as its user: the schedule and the
// folders from the home down to it must be the user's or root's, and
// nobody else may write them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "schedule/schedule_cache.h"
#include "schedule/schedule_file.h"
#include "testing/acl.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"

namespace sh {
namespace {

constexpr char kSupport[] =
    "home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL";

// A schedule in its support folder below a home in a fresh folder, every
// part the test user's and writable by it alone.
struct TrustLayout {
  TrustLayout() {
    EXPECT_TRUE(env_.CreateFolders(At(kSupport), 0755));
    WriteSchedule();
  }
  std::string At(const std::string& relative) const {
    return dir_.path() + "/" + relative;
  }
  std::string Path() const { return At(kSupport) + "/schedule.plist"; }
  void WriteSchedule() {
    WritePlistWithPython(Path(),
                         "{'Jobs': {'j': {'time': '* * * * *'}},"
                         " 'oci': {'LD_PRELOAD': '/tmp/evil.so'}}",
                         PlistFormat::kXml);
  }
  // "" when the helper would read it, else why not.
  std::string Refusal(ScheduleCache* cache = nullptr) {
    const ScheduleLoad load = LoadSchedule(&env_, Path(), {cache});
    if (load.state == ScheduleLoad::State::kSchedule) return "";
    EXPECT_EQ(load.failure.code, ScheduleCode::kUntrusted) << load.reason();
    EXPECT_TRUE(IsRefusal(load.failure.code));
    return load.reason();
  }

  TempDir dir_;
  FakeEnv env_{dir_.path()};
};

class ScheduleTrustTest : public ::testing::Test, public TrustLayout {};

TEST_F(ScheduleTrustTest, WhatOthersCouldWriteIsRefusedAndNamed) {
  const bool root = geteuid() == 0;
  const struct {
    const char* name;
    std::function<void(TrustLayout*)> arrange;
    std::string reason;  // "" = read; "@" stands for the temporary folder
    bool needs_root = false;
  } cases[] = {
      {"the user's own, 0600", [](TrustLayout*) {}, ""},
      {"readable by all, 0644",
       [](TrustLayout* t) { ASSERT_EQ(chmod(t->Path().c_str(), 0644), 0); },
       ""},
      {"writable by its group",
       [](TrustLayout* t) { ASSERT_EQ(chmod(t->Path().c_str(), 0660), 0); },
       "writable by its group"},
      {"writable by others",
       [](TrustLayout* t) { ASSERT_EQ(chmod(t->Path().c_str(), 0606), 0); },
       "writable by others"},
      {"a folder on the way writable by its group",
       [](TrustLayout* t) {
         ASSERT_EQ(
             chmod(
                 t->At("home/.local/share/Quillbrook Labs/Corvada CC").c_str(),
                 02775),
             0);
       },
       "folder \"@/home/.local/share/Quillbrook Labs/Corvada CC\" is "
       "writable by its group"},
      {"the home writable by all",
       [](TrustLayout* t) { ASSERT_EQ(chmod(t->At("home").c_str(), 0777), 0); },
       "folder \"@/home\" is writable by others"},
      {"a sticky folder on the way",
       [](TrustLayout* t) {
         ASSERT_EQ(chmod(t->At("home/.local").c_str(), 01777), 0);
       },
       ""},
      // Above the home the folders are the system's: not judged.
      {"a folder above the home writable by its group",
       [](TrustLayout* t) {
         ASSERT_EQ(chmod(t->dir_.path().c_str(), 0775), 0);
       },
       ""},
      {"a link to a file in a folder writable by all",
       [](TrustLayout* t) {
         ASSERT_EQ(mkdir(t->At("open").c_str(), 0777), 0);
         ASSERT_EQ(chmod(t->At("open").c_str(), 0777), 0);
         ASSERT_EQ(rename(t->Path().c_str(), t->At("open/s").c_str()), 0);
         ASSERT_EQ(symlink(t->At("open/s").c_str(), t->Path().c_str()), 0);
       },
       "folder \"@/open\" is writable by others"},
      {"root's",
       [](TrustLayout* t) { ASSERT_EQ(chown(t->Path().c_str(), 0, 0), 0); }, "",
       true},
      {"another user's",
       [](TrustLayout* t) {
         ASSERT_EQ(chown(t->Path().c_str(), 4321, 4321), 0);
       },
       "owned by user 4321", true},
      {"a folder on the way of another user's",
       [](TrustLayout* t) {
         ASSERT_EQ(chown(t->At("home/.local/share").c_str(), 4321, 4321), 0);
       },
       "folder \"@/home/.local/share\" is owned by user 4321", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;  // giving files away needs root
    TrustLayout t;
    c.arrange(&t);
    std::string reason = c.reason;
    if (size_t at = reason.find('@'); at != std::string::npos) {
      reason.replace(at, 1, t.dir_.path());
    }
    EXPECT_EQ(t.Refusal(), reason);
    // Tools read it all the same, and say the same.
    const ScheduleLoad tool = LoadSchedule(&t.env_, t.Path(), {nullptr, true});
    ASSERT_EQ(tool.state, ScheduleLoad::State::kSchedule);
    EXPECT_EQ(MayTrustSchedule(&t.env_, t.Path(), tool.info).error(), reason);
  }
}

TEST_F(ScheduleTrustTest, WriteGrantedThroughAnAclIsRefused) {
  std::string error;
  if (!GrantWriteThroughAcl(Path(), 4321, &error)) {
    GTEST_SKIP() << "no ACLs on this file system: " << error;
  }
  EXPECT_EQ(Refusal(), "writable by user 4321 through an ACL");
  // The same through a folder on the way.
  ASSERT_EQ(chmod(Path().c_str(), 0600), 0);  // the mask drops the grant
  EXPECT_EQ(Refusal(), "");
  const std::string folder = At("home/.local");
  ASSERT_TRUE(GrantWriteThroughAcl(folder, 4321, &error)) << error;
  EXPECT_EQ(Refusal(), "folder \"" + folder +
                           "\" is writable by user 4321 through an ACL");
}

// An idle helper reads the schedule every minute: the folders are walked
// again only when what is read is another file or has changed.
TEST_F(ScheduleTrustTest, AnUnchangedFileIsNotWalkedAgain) {
  ScheduleCache cache;
  EXPECT_EQ(Refusal(&cache), "");
  EXPECT_EQ(Refusal(&cache), "");
  EXPECT_EQ(env_.file_trust_checks, 1);
  // Its own mode is seen at every read.
  ASSERT_EQ(chmod(Path().c_str(), 0620), 0);
  EXPECT_EQ(Refusal(&cache), "writable by its group");
  ASSERT_EQ(chmod(Path().c_str(), 0600), 0);
  EXPECT_EQ(Refusal(&cache), "");
  // A folder opened to the group lets another user put a file in its
  // place: that file is judged afresh.
  const std::string folder = At(kSupport);
  ASSERT_EQ(chmod(folder.c_str(), 0775), 0);
  const int checks = env_.file_trust_checks;
  WriteSchedule();  // a new file under the name
  EXPECT_EQ(Refusal(&cache),
            "folder \"" + folder + "\" is writable by its group");
  EXPECT_GT(env_.file_trust_checks, checks);
}

TEST_F(ScheduleTrustTest, TheCheckGoesThroughTheEnv) {
  env_.untrusted_file_reason = "folder \"/x\" is writable by its group";
  EXPECT_EQ(Refusal(), "folder \"/x\" is writable by its group");
  EXPECT_EQ(env_.file_trust_checks, 1);
}

}  // namespace
}  // namespace sh
