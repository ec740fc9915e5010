// What a launch gives the new process before its program runs (working
// folder, niceness, limits), and a launch that cannot give it: the program
// never runs, and nothing is left to collect.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix_env.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

// `script` run by /bin/sh, its output into `out`.
LaunchRequest Script(const std::string& script, const std::string& out) {
  LaunchRequest request;
  request.path = "/bin/sh";
  request.arguments = {"-c", "{ " + script + "; } > '" + out + "'"};
  return request;
}

// Waits for `pid`, which the launcher started, to end; its exit status.
int Wait(PosixEnv* env, long pid) {
  int status = 0;
  EXPECT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), pid);
  env->ReapChildren();  // lets go of the one collected here
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ChildAttributesTest, TheProgramStartsWithThemAll) {
  TempDir dir;
  PosixEnv env;
  const std::string folder = dir.path() + "/work";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string out = dir.path() + "/out";
  LaunchRequest request =
      Script("pwd; nice; ulimit -Sn; ulimit -Hn; ulimit -Sc", out);
  request.child.working_folder = folder;
  const int niceness = getpriority(PRIO_PROCESS, 0) + 7;
  request.child.niceness = niceness;
  request.child.limits = {{RLIMIT_NOFILE, 100, 200}, {RLIMIT_CORE, 0, 0}};
  const Result<long> started = env.Launch(request);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(Wait(&env, *started), 0);
  std::string text;
  ASSERT_TRUE(env.ReadFile(out, 4096, &text, nullptr).ok());
  EXPECT_EQ(text, folder + "\n" + std::to_string(niceness) + "\n100\n200\n0\n");
  // The helper's own stay as they were.
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), niceness - 7);
  EXPECT_EQ(env.unreaped_children(), 0u);
}

struct FailureCase {
  const char* name;
  ChildAttributes child;
  std::string error;
};

TEST(ChildAttributesTest, OneThatCannotBeSetFailsTheLaunch) {
  TempDir dir;
  PosixEnv env;
  const std::string plain = dir.WriteFile("plain", "x");
  rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  const FailureCase cases[] = {
      {"working folder under a file",
       {plain + "/x", {}, {}},
       "cannot enter the working folder \"" + plain + "/x\": Not a directory"},
      {"missing working folder",
       {dir.path() + "/missing", {}, {}},
       "cannot enter the working folder \"" + dir.path() +
           "/missing\": No such file or directory"},
      // A soft limit above the hard one is refused to anyone, root too.
      {"limit above its ceiling",
       {"", {}, {{RLIMIT_CORE, 0, 0}, {RLIMIT_NOFILE, 10, 5}}},
       "cannot set resource limit " + std::to_string(RLIMIT_NOFILE) +
           ": Invalid argument"},
  };
  const std::string ran = dir.path() + "/ran";
  for (const FailureCase& c : cases) {
    LaunchRequest request = Script("echo ran", ran);
    request.child = c.child;
    const Result<long> started = env.Launch(request);
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(started.error(), c.error) << c.name;
    // The program never ran, and the process that could not run it is
    // collected already.
    struct stat st;
    EXPECT_NE(stat(ran.c_str(), &st), 0) << c.name;
    EXPECT_EQ(env.unreaped_children(), 0u) << c.name;
  }
  // The helper's own limit is untouched.
  rlimit after;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, files.rlim_cur);
  EXPECT_EQ(after.rlim_max, files.rlim_max);
}

}  // namespace
}  // namespace sh
