// StartedProcesses against real children: collection with and without a
// SIGCHLD handler, job output streams, and the texts of ends.
#include "platform/processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_env.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int64_t kSecond = 1000000;

TEST(FormatDurationTest, Table) {
  const struct {
    int64_t micros;
    const char* text;
  } cases[] = {
      {-5, "0.0 s"},
      {0, "0.0 s"},
      {99999, "0.0 s"},
      {400000, "0.4 s"},
      {9 * kSecond + 999999, "9.9 s"},
      {10 * kSecond, "10 s"},
      {12 * kSecond + 900000, "12 s"},
      {59 * kSecond + 999999, "59 s"},
      {60 * kSecond, "1 min 0 s"},
      {184 * kSecond, "3 min 4 s"},
      {3599 * kSecond, "59 min 59 s"},
      {3600 * kSecond, "1 h 0 min"},
      {(2 * 3600 + 5 * 60 + 59) * kSecond, "2 h 5 min"},
      {(23 * 3600 + 59 * 60) * kSecond, "23 h 59 min"},
      {(3 * 86400 + 4 * 3600 + 1) * kSecond, "3 d 4 h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.micros), c.text) << c.micros;
  }
}

TEST(SignalNameTest, NamesAndNumbers) {
  EXPECT_EQ(SignalName(SIGKILL), "SIGKILL");
  EXPECT_EQ(SignalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(SignalName(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(SignalName(SIGRTMIN), "SIGRTMIN");
  EXPECT_EQ(SignalName(SIGRTMIN + 2), "SIGRTMIN+2");
  EXPECT_EQ(SignalName(0), "SIG0");
  EXPECT_EQ(SignalName(1000), "SIG1000");
}

// Installs a SIGCHLD handler that notes child ends, as the run loop does,
// for the life of the object.
class ScopedChildSignal {
 public:
  ScopedChildSignal() {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = [](int) { NoteChildSignal(); };
    action.sa_flags = SA_NOCLDSTOP | SA_RESTART;
    sigaction(SIGCHLD, &action, &old_);
    SetChildSignalHandled(true);
  }
  ~ScopedChildSignal() {
    SetChildSignalHandled(false);
    sigaction(SIGCHLD, &old_, nullptr);
  }

 private:
  struct sigaction old_ = {};
};

int64_t Zero() { return 0; }

// Reaps until `count` ends are in; false after 20 s.
bool CollectEnds(StartedProcesses* processes, size_t count,
                 std::vector<ChildEnd>* ends) {
  auto deadline = steady_clock::now() + std::chrono::seconds(20);
  while (ends->size() < count) {
    for (const ChildEnd& end : processes->Reap(Zero)) ends->push_back(end);
    if (steady_clock::now() > deadline) return false;
    if (ends->size() < count) std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

LaunchRequest Shell(const std::string& script) {
  LaunchRequest request;
  request.path = "/bin/sh";
  request.arguments = {"-c", script};
  return request;
}

// Each ended child comes back once with its own pid and status, with and
// without the handler.
TEST(StartedProcessesTest, ManyChildrenEachEndOnceWithTheirStatus) {
  for (bool handled : {false, true}) {
    std::optional<ScopedChildSignal> signal;
    if (handled) signal.emplace();
    StartedProcesses processes(DefaultEnv());
    std::map<long, int> expected;  // pid -> exit status
    for (int i = 0; i < 300; ++i) {
      const Result<long> started =
          processes.Launch(Shell("exit " + std::to_string(i % 7)));
      ASSERT_TRUE(started.ok()) << started.error();
      const long pid = *started;
      ASSERT_GT(pid, 0);
      EXPECT_EQ(processes.last_started_pid(), pid);
      expected[pid] = i % 7;
    }
    std::vector<ChildEnd> ends;
    ASSERT_TRUE(CollectEnds(&processes, expected.size(), &ends)) << handled;
    std::map<long, int> seen;
    for (const ChildEnd& end : ends) {
      EXPECT_TRUE(seen.emplace(end.pid, end.wait_status).second) << end.pid;
      ASSERT_TRUE(WIFEXITED(end.wait_status)) << end.pid;
      EXPECT_EQ(WEXITSTATUS(end.wait_status), expected[end.pid]) << end.pid;
    }
    EXPECT_EQ(seen.size(), expected.size()) << handled;
    EXPECT_EQ(processes.unreaped(), 0u);
    EXPECT_EQ(ChildrenOf(getpid(), /*zombies_only=*/true),
              std::vector<pid_t>());
  }
}

TEST(StartedProcessesTest, WithTheHandlerNothingIsAskedUntilASignalCame) {
  ScopedChildSignal signal;
  StartedProcesses processes(DefaultEnv());
  // A first reap takes whatever ended before the handler.
  processes.Reap(Zero);
  // An ended child of the process that nobody noted: the flag is clear, so
  // a reap costs no system call and leaves it.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) _exit(9);
  ChildGuard guard(other);
  auto deadline = steady_clock::now() + std::chrono::seconds(20);
  while (ChildrenOf(getpid(), true).empty()) {
    ASSERT_LT(steady_clock::now(), deadline);
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_TRUE(processes.Reap(Zero).empty());
  // The signal comes through: the child is collected though not ours.
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);
  std::vector<ChildEnd> ends;
  ASSERT_TRUE(CollectEnds(&processes, 1, &ends));
  guard.Release();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].pid, other);
  EXPECT_TRUE(WIFEXITED(ends[0].wait_status));
  EXPECT_EQ(WEXITSTATUS(ends[0].wait_status), 9);
}

TEST(StartedProcessesTest, EndsCarryTheirSignalAndTime) {
  ScopedChildSignal signal;
  StartedProcesses processes(DefaultEnv());
  const Result<long> started = processes.Launch(Shell("kill -KILL $$"));
  ASSERT_TRUE(started.ok());
  const long pid = *started;
  std::vector<ChildEnd> ends;
  auto deadline = steady_clock::now() + std::chrono::seconds(20);
  while (ends.empty() && steady_clock::now() < deadline) {
    ends = processes.Reap([] { return int64_t{77}; });
    std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].pid, pid);
  ASSERT_TRUE(WIFSIGNALED(ends[0].wait_status));
  EXPECT_EQ(WTERMSIG(ends[0].wait_status), SIGKILL);
  EXPECT_EQ(ends[0].monotonic_micros, 77);
}

// What `fd` holds now, without waiting; `closed` tells whether every
// writer is gone.
std::string ReadAvailable(int fd, bool* closed) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string text;
  char buffer[256];
  *closed = false;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) *closed = true;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

struct StreamCase {
  const char* name;
  bool journal;            // standard error is the journal
  std::string identifier;  // the request's
  bool opener_fails;
  bool to_stream;  // the children write into the stream
  int failure_lines;
};

TEST(StartedProcessesTest, JobOutputGoesToItsStreamOrStaysOurs) {
  const StreamCase cases[] = {
      {"journal, stream opens", true, "ScheduleHelper/a", false, true, 0},
      {"journal, stream fails", true, "ScheduleHelper/a", true, false, 1},
      {"no journal", false, "ScheduleHelper/a", false, false, 0},
      {"no identifier", true, "", false, false, 0},
  };
  TempDir dir;
  for (const StreamCase& c : cases) {
    FakeEnv log(dir.path());
    StartedProcesses processes(&log);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> opened, lines;
    processes.set_journal_check([&] { return c.journal; });
    processes.set_output_opener(
        [&](const std::string& identifier) -> Result<int> {
          opened.push_back(identifier);
          if (c.opener_fails) return Failure{"no journal socket"};
          return dup(fds[1]);
        });
    // Twice: a failure is said once.
    for (int i = 0; i < 2; ++i) {
      // Written where the stream would not take it: the test's own output.
      LaunchRequest request = Shell("echo out; echo err >&2");
      request.journal_identifier = c.identifier;
      const Result<long> started = processes.Launch(request);
      ASSERT_TRUE(started.ok()) << c.name;
      const long pid = *started;
      int status = 0;
      ASSERT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), pid);
    }
    close(fds[1]);
    bool closed = false;
    const std::string written = ReadAvailable(fds[0], &closed);
    close(fds[0]);
    // Our copies were closed after each spawn: no writer is left.
    EXPECT_TRUE(closed) << c.name;
    EXPECT_EQ(written, c.to_stream ? "out\nerr\nout\nerr\n" : "") << c.name;
    EXPECT_EQ(opened, c.journal && !c.identifier.empty()
                          ? std::vector<std::string>(2, c.identifier)
                          : std::vector<std::string>())
        << c.name;
    for (const auto& [priority, line] : log.all_log_lines) {
      EXPECT_EQ(priority, LogPriority::kWarning);
      lines.push_back(line);
    }
    EXPECT_EQ(static_cast<int>(lines.size()), c.failure_lines) << c.name;
    if (c.failure_lines > 0) {
      EXPECT_EQ(lines[0],
                "cannot open a journal stream for job output (no journal "
                "socket); jobs write to the helper's standard output and "
                "error");
    }
  }
}

TEST(StartedProcessesTest, AFailedLaunchClosesTheStream) {
  StartedProcesses processes(DefaultEnv());
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  processes.set_journal_check([] { return true; });
  processes.set_output_opener(
      [&](const std::string&) -> Result<int> { return fds[1]; });
  LaunchRequest request;
  request.path = "/nonexistent/program";
  request.journal_identifier = "ScheduleHelper/k";
  const Result<long> started = processes.Launch(request);
  EXPECT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "No such file or directory");
  EXPECT_EQ(started.code(), FailureCode::kIOError);
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
  bool closed = false;
  EXPECT_EQ(ReadAvailable(fds[0], &closed), "");
  EXPECT_TRUE(closed);
  close(fds[0]);
}

// The real launcher under a FakeEnv says what it says in the FakeEnv's log,
// as the helper's launcher says it in the helper's.
TEST(StartedProcessesTest, ItsLinesReachTheEnvItServes) {
  TempDir dir;
  FakeEnv env(dir.path());
  StartedProcesses* launcher = env.posix()->child_processes();
  launcher->set_journal_check([] { return true; });
  launcher->set_output_opener([](const std::string&) -> Result<int> {
    return Failure{"no journal socket"};
  });
  LaunchRequest request = Shell("exit 0");
  request.journal_identifier = "ScheduleHelper/k";
  const Result<long> started = env.EnvWrapper::Launch(request);
  ASSERT_TRUE(started.ok()) << started.error();
  const long pid = *started;
  int status = 0;
  ASSERT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), pid);
  ASSERT_EQ(env.all_log_lines.size(), 1u);
  EXPECT_EQ(env.all_log_lines[0].first, LogPriority::kWarning);
  EXPECT_EQ(env.all_log_lines[0].second,
            "cannot open a journal stream for job output (no journal "
            "socket); jobs write to the helper's standard output and error");
  // The fake's own launches stay fakes.
  EXPECT_TRUE(env.launches.empty());
}

}  // namespace
}  // namespace sh
