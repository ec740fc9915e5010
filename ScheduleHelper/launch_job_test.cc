// LaunchJob's refusals that come from a job's own keys or from the new
// process: each is a failed launch, logged with the job's key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch.h"
#include "schedule/schedule_reader.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"
#include "testing/schedule_oracle.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

// Launches for real, asking the new process for a working folder it
// cannot have.
class UnreachableFolderEnv : public FakeEnv {
 public:
  UnreachableFolderEnv(const std::string& root, std::string folder)
      : FakeEnv(root), folder_(std::move(folder)) {}
  Result<long> Launch(const LaunchRequest& request) override {
    LaunchRequest with_folder = request;
    with_folder.child.working_folder = folder_;
    return EnvWrapper::Launch(with_folder);
  }

 private:
  std::string folder_;
};

Schedule Read(const std::string& xml_jobs, const KeyTable& keys) {
  ReaderLimits limits;
  limits.keys = &keys;
  ScheduleRead read = ReadSchedule(
      XmlPlist("<dict><key>Jobs</key><dict>" + xml_jobs + "</dict></dict>"),
      limits);
  EXPECT_TRUE(read.schedule) << read.reason();
  return read.schedule ? std::move(*read.schedule) : Schedule();
}

LaunchContext TrueHost() {
  return LaunchContext{std::string("/bin/true"), JobEnvironment()};
}

TEST(LaunchJobValuesTest, AValueAgainstItsKeyIsRefusedWithTheJobsKey) {
  TempDir dir;
  FakeEnv env(dir.path());
  const Schedule schedule = Read(
      "<key>big</key><dict><key>command</key><array/><key>number</key>"
      "<integer>100</integer></dict>"
      "<key>kind</key><dict><key>command</key><array/><key>flag</key>"
      "<string>yes</string></dict>"
      "<key>fine</key><dict><key>command</key><array/><key>number</key>"
      "<integer>99</integer><key>flag</key><true/></dict>",
      EveryShapeKeys());
  ASSERT_EQ(schedule.jobs().size(), 3u);
  for (const Job& job : schedule.jobs()) {
    LaunchJob(&env, schedule, job, TrueHost());
  }
  EXPECT_EQ(env.log_lines, (std::vector<std::string>{
                               "error in job \"big\": number is above 99",
                               "error in job \"kind\": flag is not a boolean",
                           }));
  EXPECT_EQ(env.launches.size(), 1u);
}

TEST(LaunchJobValuesTest, AnAttributeThatCannotBeSetIsAFailedLaunchOfTheJob) {
  TempDir dir;
  const std::string plain = dir.WriteFile("plain", "x");
  UnreachableFolderEnv env(dir.path(), plain + "/x");
  const Schedule schedule =
      Read("<key>j</key><dict><key>command</key><array/></dict>",
           KeyTable::Helper());
  long pid = -1;
  EXPECT_FALSE(
      LaunchJob(&env, schedule, schedule.jobs()[0], TrueHost(), nullptr, &pid));
  EXPECT_EQ(pid, -1);
  EXPECT_EQ(env.log_lines,
            std::vector<std::string>{
                "error in job \"j\": cannot start \"/bin/true\": cannot enter "
                "the working folder \"" +
                plain + "/x\": Not a directory"});
  EXPECT_EQ(env.posix()->unreaped_children(), 0u);
}

}  // namespace
}  // namespace sh
