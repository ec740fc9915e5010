#include "platform/run_loop.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_env.h"
#include "testing/fake_env.h"
#include "testing/processes.h"

namespace sh {
namespace {

constexpr int64_t kSecond = 1000000;

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { RunLoop::ClearStopRequest(); }
  void TearDown() override { RunLoop::ClearStopRequest(); }

  TempDir dir_;
  FakeEnv env_{dir_.path()};
  RunLoop loop_{&env_};
};

TEST_F(RunLoopTest, RunOneIsFalseWithNothingArmed) {
  env_.monotonic_micros = 5 * kSecond;
  EXPECT_FALSE(loop_.RunOne());
  EXPECT_EQ(env_.monotonic_micros, 5 * kSecond);  // did not wait
}

TEST_F(RunLoopTest, TimersFireInDeadlineOrderTiesByArming) {
  env_.monotonic_micros = 100 * kSecond;
  std::vector<std::string> fired;
  std::vector<int64_t> fired_at;
  auto timer = [&](const std::string& name) {
    return [&, name] {
      fired.push_back(name);
      fired_at.push_back(env_.monotonic_micros);
    };
  };
  loop_.ArmTimer(3, timer("three"));
  loop_.ArmTimer(1, timer("one"));
  loop_.ArmTimer(2.5, timer("two and a half"));
  loop_.ArmTimer(1, timer("one again"));
  loop_.ArmTimer(0, timer("now"));
  loop_.ArmTimer(-4, timer("past"));
  EXPECT_EQ(loop_.pending_timers(), 6u);
  while (loop_.RunOne()) {
  }
  EXPECT_EQ(fired, (std::vector<std::string>{"now", "past", "one", "one again",
                                             "two and a half", "three"}));
  EXPECT_EQ(fired_at,
            (std::vector<int64_t>{100 * kSecond, 100 * kSecond, 101 * kSecond,
                                  101 * kSecond, 102500000, 103 * kSecond}));
  EXPECT_EQ(loop_.pending_timers(), 0u);
}

TEST_F(RunLoopTest, FractionalSecondsAreKept) {
  loop_.ArmTimer(0.000001, [] {});
  loop_.ArmTimer(59.9999995, [] {});
  ASSERT_TRUE(loop_.RunOne());
  EXPECT_EQ(env_.monotonic_micros, 1);
  ASSERT_TRUE(loop_.RunOne());
  EXPECT_EQ(env_.monotonic_micros, 60 * kSecond);
}

TEST_F(RunLoopTest, AnActionMayArmTheNextTimer) {
  int runs = 0;
  std::function<void()> tick = [&] {
    if (++runs < 5) loop_.ArmTimer(60, tick);
  };
  loop_.ArmTimer(60, tick);
  while (loop_.RunOne()) {
  }
  EXPECT_EQ(runs, 5);
  EXPECT_EQ(env_.monotonic_micros, 300 * kSecond);
}

TEST_F(RunLoopTest, StopRequestMakesRunReturn) {
  int runs = 0;
  std::function<void()> tick = [&] {
    ++runs;
    if (runs == 3) RunLoop::RequestStop();
    loop_.ArmTimer(10, tick);
  };
  loop_.ArmTimer(10, tick);
  loop_.Run();
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(RunLoop::StopRequested());
  // The next timer stays armed and RunOne refuses while stopped.
  EXPECT_EQ(loop_.pending_timers(), 1u);
  int64_t before = env_.monotonic_micros;
  EXPECT_FALSE(loop_.RunOne());
  EXPECT_EQ(env_.monotonic_micros, before);
  RunLoop::ClearStopRequest();
  EXPECT_FALSE(RunLoop::StopRequested());
  EXPECT_TRUE(loop_.RunOne());
  EXPECT_EQ(runs, 4);
}

TEST_F(RunLoopTest, RunReturnsAtOnceWhenAlreadyStopped) {
  bool ran = false;
  loop_.ArmTimer(1, [&] { ran = true; });
  RunLoop::RequestStop();
  loop_.Run();
  EXPECT_FALSE(ran);
}

// An Env whose sleep is cut short, the way a signal would.
class InterruptingEnv : public FakeEnv {
 public:
  using FakeEnv::FakeEnv;
  void SleepForMicros(int64_t micros) override {
    ++sleeps;
    FakeEnv::SleepForMicros(micros < kSecond ? micros : kSecond);
    if (stop_after_sleeps == sleeps) RunLoop::RequestStop();
  }
  std::vector<ChildEnd> ReapChildren() override {
    ++reaps;
    return {};
  }
  int sleeps = 0;
  int reaps = 0;
  int stop_after_sleeps = -1;
};

TEST_F(RunLoopTest, ShortSleepsStillReachTheDeadlineAndReap) {
  InterruptingEnv env(dir_.path());
  RunLoop loop(&env);
  bool ran = false;
  loop.ArmTimer(5, [&] { ran = true; });
  ASSERT_TRUE(loop.RunOne());
  EXPECT_TRUE(ran);
  EXPECT_EQ(env.monotonic_micros, 5 * kSecond);
  EXPECT_EQ(env.sleeps, 5);
  EXPECT_EQ(env.reaps, 5);
}

TEST_F(RunLoopTest, StopDuringTheWaitSkipsTheTimer) {
  InterruptingEnv env(dir_.path());
  env.stop_after_sleeps = 2;
  RunLoop loop(&env);
  bool ran = false;
  loop.ArmTimer(5, [&] { ran = true; });
  EXPECT_FALSE(loop.RunOne());
  EXPECT_FALSE(ran);
  EXPECT_EQ(env.sleeps, 2);
  EXPECT_EQ(loop.pending_timers(), 1u);
}

// A child's end handled during the wait arms a timer due before the one
// waited for: it runs at its own deadline, not after the other.
TEST_F(RunLoopTest, ATimerArmedDuringTheWaitIsNotSleptPast) {
  class EndingEnv : public InterruptingEnv {
   public:
    using InterruptingEnv::InterruptingEnv;
    std::vector<ChildEnd> ReapChildren() override {
      InterruptingEnv::ReapChildren();
      if (reaps == 2) return {ChildEnd{1000, 0, monotonic_micros}};
      return {};
    }
  };
  EndingEnv env(dir_.path());
  RunLoop loop(&env);
  std::vector<std::string> ran;
  loop.SetChildEndHandler([&](const std::vector<ChildEnd>& ends) {
    ASSERT_EQ(ends.size(), 1u);
    loop.ArmTimer(1, [&] { ran.push_back("armed by the end"); });
  });
  loop.ArmTimer(60, [&] { ran.push_back("pass"); });
  ASSERT_TRUE(loop.RunOne());
  EXPECT_EQ(ran, std::vector<std::string>{"armed by the end"});
  EXPECT_EQ(env.monotonic_micros, 3 * kSecond);
  ASSERT_TRUE(loop.RunOne());
  EXPECT_EQ(ran.back(), "pass");
  EXPECT_EQ(env.monotonic_micros, 60 * kSecond);
}

TEST_F(RunLoopTest, RunWithNothingArmedSleepsAndReaps) {
  InterruptingEnv env(dir_.path());
  env.stop_after_sleeps = 3;
  RunLoop loop(&env);
  loop.Run();
  EXPECT_EQ(env.sleeps, 3);
  EXPECT_GE(env.reaps, 2);
}

// --- ApplicationMain, in a child process of its own
// -----------------------------

// How long a wait for an event goes on before the test gives up: a guard
// against a hang, far above any wait on a loaded machine, not a bound that
// a test asserts.
constexpr std::chrono::seconds kHangGuard(120);

bool WaitForExit(pid_t pid, int* status, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Forks a child that runs ApplicationMain; `launch` makes it start /bin/true
// from did_finish_launching. The child writes one byte once launched.
pid_t StartApplication(bool arm_timer, bool launch, int* ready_fd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunLoop::ClearStopRequest();  // not one left over from the parent
    PosixEnv env;
    RunLoop loop(&env);
    int rc = ApplicationMain(0, nullptr, &loop, [&] {
      if (arm_timer) loop.ArmTimer(3600, [] { _exit(3); });
      if (launch) {
        LaunchRequest request;
        request.path = "/bin/true";
        if (!env.Launch(request).ok()) _exit(4);
      }
      char byte = 'x';
      if (write(fds[1], &byte, 1) != 1) _exit(5);
    });
    _exit(rc == 0 && RunLoop::StopRequested() ? 0 : 6);
  }
  close(fds[1]);
  *ready_fd = fds[0];
  return pid;
}

bool WaitReady(int fd) {
  char byte;
  ssize_t n;
  do {
    n = read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n == 1;
}

struct AppCase {
  const char* name;
  bool arm_timer;
  int signal;
};

TEST(ApplicationMainTest, StopSignalsEndTheLoopWithStatusZero) {
  const AppCase cases[] = {
      {"SIGTERM with a timer armed", true, SIGTERM},
      {"SIGTERM with nothing armed", false, SIGTERM},
      {"SIGINT with a timer armed", true, SIGINT},
  };
  for (const AppCase& c : cases) {
    int ready = -1;
    pid_t pid = StartApplication(c.arm_timer, false, &ready);
    ASSERT_GT(pid, 0) << c.name;
    ChildGuard guard(pid);
    ASSERT_TRUE(WaitReady(ready)) << c.name;
    ASSERT_EQ(kill(pid, c.signal), 0) << c.name;
    int status = 0;
    // Ended by the stop, not by the hour-long timer (which exits with 3):
    // status 0 says so whatever the time taken. The limit only guards
    // against a hang.
    bool exited = WaitForExit(pid, &status, kHangGuard);
    guard.Release();  // collected either way
    ASSERT_TRUE(exited) << c.name;
    ASSERT_TRUE(WIFEXITED(status)) << c.name << " status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
  }
}

TEST(ApplicationMainTest, EndedChildrenAreCollectedWithoutWaitingForTheTimer) {
  int ready = -1;
  pid_t pid = StartApplication(true, true, &ready);
  ASSERT_GT(pid, 0);
  ChildGuard guard(pid);
  ASSERT_TRUE(WaitReady(ready));
  // The launched child exists (running or a zombie) until reaped. SIGCHLD
  // ends the hour-long sleep; the loop reaps and sleeps again.
  auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  bool child_collected = false;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ChildrenOf(pid, /*zombies_only=*/false).empty()) {
      child_collected = true;
      break;
    }
  }
  EXPECT_TRUE(child_collected);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  bool exited = WaitForExit(pid, &status, kHangGuard);
  guard.Release();  // collected either way
  ASSERT_TRUE(exited);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A child that ended while signals were held back, just before a stop:
// its end reaches the handler before `will_terminate` runs.
TEST(ApplicationMainTest, AStopHandsOverTheEndsBeforeWillTerminate) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    RunLoop::ClearStopRequest();
    PosixEnv env;
    RunLoop loop(&env);
    long child = 0;
    int ends = 0;
    loop.SetChildEndHandler([&](const std::vector<ChildEnd>& ended) {
      for (const ChildEnd& end : ended) {
        if (end.pid == child && WIFEXITED(end.wait_status)) ++ends;
      }
    });
    char result = 'n';
    ApplicationMain(
        0, nullptr, &loop,
        [&] {
          loop.ArmTimer(3600, [] { _exit(3); });
          LaunchRequest request;
          request.path = "/bin/true";
          const Result<long> started = env.Launch(request);
          if (!started.ok()) _exit(4);
          child = *started;
          // Ended, not collected; its SIGCHLD held back. Then a stop.
          siginfo_t info;
          if (waitid(P_PID, child, &info, WEXITED | WNOWAIT) != 0) _exit(5);
          RunLoop::RequestStop();
        },
        [&] { result = ends == 1 ? 'y' : 'n'; });
    if (write(fds[1], &result, 1) != 1) _exit(6);
    _exit(0);
  }
  close(fds[1]);
  ChildGuard guard(pid);
  char result = 0;
  ssize_t n;
  do {
    n = read(fds[0], &result, 1);
  } while (n < 0 && errno == EINTR);
  close(fds[0]);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(result, 'y');
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  guard.Release();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace sh
