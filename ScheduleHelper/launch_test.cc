#include "launch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/path.h"
#include "refusal_log.h"
#include "schedule/schedule_reader.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"

namespace sh {
namespace {

class BundleEnv : public FakeEnv {
 public:
  using FakeEnv::FakeEnv;
  std::string bundle;
  std::string BundlePath() override { return bundle; }
};

TEST(HostExecutablePathTest, OnlyFromInsideAHostBundle) {
  TempDir dir;
  BundleEnv env(dir.path());
  const std::string layout = " is not <host>/Contents/Library/LoginItems/";
  const struct {
    const char* bundle;
    ServerType type;
    std::optional<std::string> path;
    std::string reason;
  } cases[] = {
      {"/Applications/X.app/Contents/Library/LoginItems/S.app", 1,
       "/Applications/X.app/Contents/MacOS/Corvada Fundix for MySQL", ""},
      {"/opt/h/Contents/Library/LoginItems/S.app", 50,
       "/opt/h/Contents/MacOS/Corvada Plenara Fundix", ""},
      // A bare build: three folders up is anybody's /tmp.
      {"/tmp/x/build/bin", 1, std::nullopt, "\"bin\" is not <name>.app"},
      {"/p/q/r/s/h.app", 1, std::nullopt, "\"q\" is not \"Contents\""},
      {"/h/Contents/Library/Login/S.app", 1, std::nullopt,
       "\"Login\" is not \"LoginItems\""},
      {"/h/Contents/Lib/LoginItems/S.app", 1, std::nullopt,
       "\"Lib\" is not \"Library\""},
      {"/h/Contents/Library/LoginItems/.app", 1, std::nullopt,
       "\".app\" is not <name>.app"},
      {"/Contents/Library/LoginItems/S.app", 1, std::nullopt,
       "too few folders"},
      {"/a/b.app", 1, std::nullopt, "too few folders"},
      {"/", 1, std::nullopt, "not an absolute path"},
      {"h/Contents/Library/LoginItems/S.app", 1, std::nullopt,
       "not an absolute path"},
      {"", 1, std::nullopt, "not an absolute path"},
      {"/h/Contents/Library/LoginItems/S.app", 0, std::nullopt,
       "no application name for server type 0"},
      {"/h/Contents/Library/LoginItems/S.app", 7, std::nullopt,
       "no application name for server type 7"},
  };
  for (const auto& c : cases) {
    env.bundle = c.bundle;
    const Result<std::string> host = HostExecutablePath(&env, c.type);
    if (c.path) {
      EXPECT_EQ(host.ok() ? *host : "failed: " + host.error(), *c.path)
          << c.bundle << " type " << c.type;
      continue;
    }
    ASSERT_FALSE(host.ok()) << c.bundle << " type " << c.type;
    const std::string& reason = host.error();
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    if (c.type == 1) {
      EXPECT_EQ(
          reason.rfind("bundle path \"" + std::string(c.bundle) + "\"" + layout,
                       0),
          0u)
          << reason;
    }
  }
}

TEST(LaunchJobTest, NoLaunchPathIsLoggedAndNothingStarts) {
  TempDir dir;
  BundleEnv env(dir.path());
  env.bundle = "/a/b.app";
  WritePlistWithPython(dir.path() + "/s.plist",
                       "{'Jobs': {'j': {'command': []}}}", PlistFormat::kXml);
  std::string bytes;
  ASSERT_TRUE(env.ReadFile(dir.path() + "/s.plist", 1 << 20, &bytes, nullptr));
  ScheduleRead read = ReadSchedule(bytes);
  ASSERT_TRUE(read.schedule);
  const Schedule& schedule = *read.schedule;
  ASSERT_EQ(schedule.jobs().size(), 1u);
  const LaunchContext context = MakeLaunchContext(&env, schedule, 1);
  EXPECT_FALSE(LaunchJob(&env, schedule, schedule.jobs()[0], context));
  EXPECT_TRUE(env.launches.empty());
  EXPECT_EQ(env.log_lines,
            std::vector<std::string>{
                "error in job \"j\": no host executable: bundle path "
                "\"/a/b.app\" is not <host>/Contents/Library/LoginItems/"
                "<name>.app: too few folders"});
}

}  // namespace
}  // namespace sh
