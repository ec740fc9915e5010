// PosixEnv::Launch against a real child that records what it was given.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_env.h"
#include "testing/fake_env.h"
#include "testing/processes.h"
#include "testing/scoped_env.h"

extern char** environ;

namespace sh {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// What the recorder (testing/recorder.c) saw.
struct Record {
  std::vector<std::string> arguments;  // argv[0] first
  std::vector<std::string> environment;
  std::set<int> descriptors;
  std::set<int> blocked_signals;
  std::set<int> ignored_signals;
  long pid = 0;
  long session = 0;
};

Record ParseRecord(const std::string& bytes) {
  Record record;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    std::string item = bytes.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    std::string value = item.substr(1);
    switch (item[0]) {
      case 'A':
        record.arguments.push_back(value);
        break;
      case 'E':
        record.environment.push_back(value);
        break;
      case 'F':
        record.descriptors.insert(std::stoi(value));
        break;
      case 'B':
        record.blocked_signals.insert(std::stoi(value));
        break;
      case 'I':
        record.ignored_signals.insert(std::stoi(value));
        break;
      case 'P':
        record.pid = std::stol(value);
        break;
      case 'S':
        record.session = std::stol(value);
        break;
      default:
        ADD_FAILURE() << "unknown record item " << item;
    }
  }
  return record;
}

// Reaps until every launched process is collected; false after 20 s.
bool ReapAll(PosixEnv* env) {
  auto deadline = steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    env->ReapChildren();
    if (env->unreaped_children() == 0) return true;
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

class LaunchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef SH_RECORDER_PATH
    recorder_ = new std::string(SH_RECORDER_PATH);
#else
    // Until the build makes the recorder, make it here.
    recorder_build_ = new TempDir();
    recorder_ = new std::string(recorder_build_->path() + "/sh_recorder");
    std::string command = "cc -O1 -o '" + *recorder_ +
                          "' '" SH_SOURCE_DIR
                          "/ScheduleHelper/testing/recorder.c'";
    if (std::system(command.c_str()) != 0) recorder_->clear();
#endif
  }
  static void TearDownTestSuite() {
    delete recorder_;
    recorder_ = nullptr;
    delete recorder_build_;
    recorder_build_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(recorder_, nullptr);
    ASSERT_FALSE(recorder_->empty()) << "the recorder could not be built";
    // The recorder writes beside the name it was started as.
    program_ = dir_.path() + "/recorder";
    ASSERT_EQ(symlink(recorder_->c_str(), program_.c_str()), 0);
  }

  void TearDown() override { EXPECT_TRUE(ReapAll(&env_)); }

  // Launches the recorder and returns what it saw.
  Record Run(const LaunchRequest& request) {
    const Result<long> pid = env_.Launch(request);
    EXPECT_TRUE(pid.ok()) << pid.error();
    std::string path = dir_.path() + "/record";
    auto deadline = steady_clock::now() + std::chrono::seconds(20);
    struct stat st;
    while (stat(path.c_str(), &st) != 0) {
      if (steady_clock::now() > deadline) {
        ADD_FAILURE() << "the recorder wrote nothing";
        return Record();
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
    std::string bytes;
    const Status read = env_.ReadFile(path, 1 << 20, &bytes, nullptr);
    EXPECT_TRUE(read.ok()) << read.error();
    unlink(path.c_str());
    EXPECT_TRUE(ReapAll(&env_));
    return ParseRecord(bytes);
  }

  LaunchRequest Request(std::vector<std::string> arguments = {}) {
    LaunchRequest request;
    request.path = program_;
    request.arguments = std::move(arguments);
    return request;
  }

  static std::string* recorder_;
  static TempDir* recorder_build_;
  TempDir dir_;
  PosixEnv env_;
  std::string program_;
};

std::string* LaunchTest::recorder_ = nullptr;
TempDir* LaunchTest::recorder_build_ = nullptr;

TEST_F(LaunchTest, ArgumentsArriveVerbatimOneEach) {
  const std::vector<std::string> arguments = {"two words",
                                              "",
                                              "'single'",
                                              "\"double\"",
                                              "$(touch pwned)",
                                              "a; touch pwned",
                                              "`touch pwned`",
                                              "*",
                                              "back\\slash",
                                              "new\nline",
                                              "\ttab ",
                                              "ünïcödé",
                                              "--flag=x y",
                                              "&& |",
                                              ""};
  Record record = Run(Request(arguments));
  std::vector<std::string> expected = {program_};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(record.arguments, expected);
  // No shell ran anything.
  struct stat st;
  EXPECT_NE(stat((dir_.path() + "/pwned").c_str(), &st), 0);
  EXPECT_NE(stat("pwned", &st), 0);
}

// A Ctrl-C or hang-up meant for the helper's terminal or process group
// must not reach a running job.
TEST_F(LaunchTest, EachJobLeadsASessionOfItsOwn) {
  Record record = Run(Request());
  ASSERT_GT(record.pid, 0);
  EXPECT_EQ(record.session, record.pid);
  EXPECT_NE(record.session, getsid(0));
}

TEST_F(LaunchTest, AProgramOthersCouldChangeMayNotBeStarted) {
  // A copy of the recorder in a folder anybody may write to.
  const std::string open = dir_.path() + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  const std::string planted = open + "/recorder";
  ASSERT_EQ(symlink(recorder_->c_str(), planted.c_str()), 0);
  const Status planted_trust = env_.MayStartProgram(planted);
  EXPECT_FALSE(planted_trust.ok());
  EXPECT_EQ(planted_trust.error(),
            "folder \"" + open + "\" is writable by others");
  EXPECT_EQ(planted_trust.code(), FailureCode::kRefused);
  EXPECT_TRUE(env_.MayStartProgram(program_).ok());
}

TEST_F(LaunchTest, NoArgumentsGivesArgcOne) {
  Record record = Run(Request());
  EXPECT_EQ(record.arguments, std::vector<std::string>{program_});
}

TEST_F(LaunchTest, InheritsTheEnvironmentWhenNoneIsGiven) {
  ScopedEnvVar marker("SH_LAUNCH_MARKER", "yes it is = really");
  std::vector<std::string> ours;
  for (char** e = environ; *e != nullptr; ++e) ours.push_back(*e);
  Record record = Run(Request());
  EXPECT_EQ(record.environment, ours);
  EXPECT_NE(std::find(record.environment.begin(), record.environment.end(),
                      "SH_LAUNCH_MARKER=yes it is = really"),
            record.environment.end());
}

TEST_F(LaunchTest, EmptyEnvironmentGivesNone) {
  ScopedEnvVar marker("SH_LAUNCH_MARKER", "1");
  LaunchRequest request = Request({"x"});
  request.environment = std::vector<std::string>();
  Record record = Run(request);
  EXPECT_TRUE(record.environment.empty());
  EXPECT_EQ(record.arguments, (std::vector<std::string>{program_, "x"}));
}

TEST_F(LaunchTest, GivenEnvironmentReplacesOurs) {
  ScopedEnvVar marker("SH_LAUNCH_MARKER", "1");
  LaunchRequest request = Request();
  request.environment =
      std::vector<std::string>{"A=1", "SPACED=two words", "EMPTY=", "A=again"};
  Record record = Run(request);
  EXPECT_EQ(record.environment, *request.environment);
}

TEST_F(LaunchTest, OnlyStandardDescriptorsReachTheChild) {
  // Inheritable on purpose: the launcher must close them, not rely on flags.
  int extra = open("/dev/null", O_RDONLY);
  ASSERT_GE(extra, 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  int high = fcntl(extra, F_DUPFD, 200);
  ASSERT_GE(high, 200);
  std::set<int> standard;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) standard.insert(fd);
  }
  Record record = Run(Request());
  close(extra);
  close(high);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  EXPECT_EQ(record.descriptors, standard);
}

TEST_F(LaunchTest, SignalsStartAtTheirDefaults) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_usr1;
  struct sigaction old_pipe;
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &old_usr1), 0);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t block;
  sigset_t old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGCHLD);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

  Record record = Run(Request());

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  EXPECT_EQ(record.arguments.size(), 1u);
  EXPECT_TRUE(record.blocked_signals.empty());
  EXPECT_TRUE(record.ignored_signals.empty());
}

// Launch returns while the child runs: one that only ends when told to is
// still running, and not collected, once Launch has returned.
TEST_F(LaunchTest, DoesNotWaitForTheChild) {
  LaunchRequest request;
  request.path = "/bin/sleep";
  request.arguments = {"1000"};
  const Result<long> started = env_.Launch(request);
  ASSERT_TRUE(started.ok()) << started.error();
  const long pid = *started;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), 0);
  EXPECT_EQ(env_.unreaped_children(), 1u);
  env_.ReapChildren();
  EXPECT_EQ(env_.unreaped_children(), 1u);
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(ReapAll(&env_));
  EXPECT_EQ(env_.unreaped_children(), 0u);
}

TEST_F(LaunchTest, ManyLaunchesLeaveNoZombies) {
  LaunchRequest request;
  request.path = "/bin/true";
  for (int i = 0; i < 200; ++i) {
    const Result<long> pid = env_.Launch(request);
    ASSERT_TRUE(pid.ok()) << i << ": " << pid.error();
  }
  EXPECT_LE(env_.unreaped_children(), 200u);
  ASSERT_TRUE(ReapAll(&env_));
  EXPECT_EQ(env_.unreaped_children(), 0u);
  EXPECT_EQ(ChildrenOf(getpid(), /*zombies_only=*/true), std::vector<pid_t>());
}

// Collecting is ReapChildren's alone: a launch waits for nothing, so its
// cost does not grow with the children that run.
TEST_F(LaunchTest, LaunchCollectsNothing) {
  LaunchRequest request;
  request.path = "/bin/true";
  const Result<long> first = env_.Launch(request);
  ASSERT_TRUE(first.ok()) << first.error();
  // Wait until it has ended (a zombie of ours) without collecting it.
  auto deadline = steady_clock::now() + std::chrono::seconds(20);
  while (ChildrenOf(getpid(), true).empty()) {
    ASSERT_LT(steady_clock::now(), deadline);
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_EQ(env_.unreaped_children(), 1u);
  request.path = "/bin/sleep";
  request.arguments = {"0.2"};
  const Result<long> second = env_.Launch(request);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(env_.unreaped_children(), 2u);
  EXPECT_EQ(env_.last_started_pid(), *second);
  const std::vector<ChildEnd> ended = env_.ReapChildren();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].pid, *first);
  EXPECT_EQ(env_.unreaped_children(), 1u);  // only the sleeper
}

TEST_F(LaunchTest, ReapingLeavesOtherChildrenAlone) {
  pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) _exit(42);
  ChildGuard guard(other);
  auto deadline = steady_clock::now() + std::chrono::seconds(20);
  while (ChildrenOf(getpid(), true).empty()) {
    ASSERT_LT(steady_clock::now(), deadline);
    std::this_thread::sleep_for(milliseconds(2));
  }
  LaunchRequest request;
  request.path = "/bin/true";
  const Result<long> pid = env_.Launch(request);
  ASSERT_TRUE(pid.ok()) << pid.error();
  ASSERT_TRUE(ReapAll(&env_));
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  guard.Release();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

struct FailureCase {
  const char* name;
  std::string path;
  std::vector<std::string> arguments;
  std::optional<std::vector<std::string>> environment;
  std::string error;
};

TEST_F(LaunchTest, FailuresComeBackWithAReason) {
  std::string plain = dir_.WriteFile("plain", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
  std::string garbage = dir_.WriteFile("garbage", "not a program\n");
  ASSERT_EQ(chmod(garbage.c_str(), 0755), 0);
  const FailureCase cases[] = {
      {"missing",
       dir_.path() + "/missing",
       {},
       {},
       "No such file or directory"},
      // The kernel's word; MayStartProgram says "Is a directory" first.
      {"folder", dir_.path(), {}, {}, "Permission denied"},
      {"not executable", plain, {}, {}, "Permission denied"},
      {"no format", garbage, {}, {}, "Exec format error"},
      {"under a file", plain + "/x", {}, {}, "Not a directory"},
      {"empty path", "", {}, {}, "No such file or directory"},
      // No search along PATH: a bare name is relative to the working folder.
      {"bare name",
       "sh-helper-no-such-program",
       {},
       {},
       "not an absolute path"},
      {"NUL in argument",
       "/bin/true",
       {"ok", std::string("a\0b", 3)},
       {},
       "an argument or environment entry contains a NUL byte"},
      {"NUL in environment",
       "/bin/true",
       {},
       std::vector<std::string>{std::string("A=\0", 3)},
       "an argument or environment entry contains a NUL byte"},
      {"NUL in path",
       std::string("/bin/true\0x", 11),
       {},
       {},
       "an argument or environment entry contains a NUL byte"},
  };
  for (const FailureCase& c : cases) {
    LaunchRequest request;
    request.path = c.path;
    request.arguments = c.arguments;
    request.environment = c.environment;
    EXPECT_EQ(env_.Launch(request).error(), c.error) << c.name;
    EXPECT_FALSE(env_.Launch(request).ok()) << c.name;
    EXPECT_EQ(env_.unreaped_children(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace sh
