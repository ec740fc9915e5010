// Starting jobs: one pass with 100 due jobs whose host executable is a copy
// of /bin/true, against plain loops that start the same program 100 times.
// Each timing runs from the start to the return of the last start call;
// every child is reaped outside the timing.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SHAppDelegate.h"
#include "bench_support.h"
#include "testing/failure.h"
#include "testing/staged_layout.h"

extern char** environ;

namespace sh::bench {
namespace {

constexpr int kJobs = 100;
constexpr ServerType kType = 1;

struct Stage {
  ScratchDir scratch;
  std::unique_ptr<BenchEnv> env;
  std::string host;  // the copy of /bin/true the jobs start
};

Stage* TheStage() {
  static Stage* stage = [] {
    auto* s = new Stage;
    s->env =
        std::make_unique<BenchEnv>(s->scratch.path(), /*real_launch=*/true);
    const StagedHost staged = StageHost(s->env.get(), kType);
    s->host = staged.host_path;
    const std::string copy = "cp /bin/true '" + s->host + "'";
    if (system(copy.c_str()) != 0) KitFailure(copy + " failed");
    WriteSchedule(staged.schedule_path, kJobs, "binary", "--due-every 1");
    return s;
  }();
  return stage;
}

// Blocks until every child of this process has ended.
void ReapAll() {
  while (true) {
    pid_t pid = waitpid(-1, nullptr, 0);
    if (pid < 0 && errno != EINTR) return;
  }
}

std::vector<char*> JobArgv(const std::string& path, std::string* id) {
  // The arguments make_schedule.py gives a job.
  static std::string run = "--run-job", quiet = "--quiet";
  return {const_cast<char*>(path.c_str()), run.data(), id->data(), quiet.data(),
          nullptr};
}

void SetRates(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kJobs);
}

// The helper's pass: read, judge, and start all 100 through PosixEnv.
void PassStarts100(benchmark::State& state) {
  Stage* s = TheStage();
  NoteRunLoop loop(s->env.get());
  for (auto _ : state) {
    // A minute is judged once per helper: each pass is a fresh one.
    SHAppDelegate delegate(s->env.get(), &loop);
    const int64_t start = MonotonicNanos();
    delegate.loadSchedule();
    const int64_t end = s->env->last_launch_return_ns;
    state.SetIterationTime((end - start) / 1e9);
    ReapAll();
    s->env->ReapChildren();  // forget the pids just collected
  }
  if (!s->env->log_lines.empty()) {
    state.SkipWithError(s->env->log_lines[0].c_str());
  }
  SetRates(state);
}
BENCHMARK(PassStarts100)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same pass while 2,000 earlier jobs still run: collecting the ended
// ones must not cost a look at every running one per start.
void PassStarts100Beside2000Running(benchmark::State& state) {
  Stage* s = TheStage();
  std::vector<pid_t> running;
  for (int i = 0; i < 2000; ++i) {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("1000"),
                    nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) == 0) {
      running.push_back(pid);
    }
  }
  NoteRunLoop loop(s->env.get());
  for (auto _ : state) {
    SHAppDelegate delegate(s->env.get(), &loop);
    const int64_t start = MonotonicNanos();
    delegate.loadSchedule();
    state.SetIterationTime((s->env->last_launch_return_ns - start) / 1e9);
    // Collect the 100 quick ones only; the sleepers stay.
    while (s->env->posix()->unreaped_children() > 0) s->env->ReapChildren();
  }
  for (pid_t pid : running) kill(pid, SIGKILL);
  for (pid_t pid : running) waitpid(pid, nullptr, 0);
  SetRates(state);
}
BENCHMARK(PassStarts100Beside2000Running)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// fork, then execv in the child: what a hand-written launcher does.
void ForkExec100(benchmark::State& state) {
  Stage* s = TheStage();
  std::vector<std::string> ids;
  for (int i = 0; i < kJobs; ++i) ids.push_back("job-" + std::to_string(i));
  for (auto _ : state) {
    const int64_t start = MonotonicNanos();
    for (int i = 0; i < kJobs; ++i) {
      std::vector<char*> argv = JobArgv(s->host, &ids[i]);
      pid_t pid = fork();
      if (pid == 0) {
        execv(s->host.c_str(), argv.data());
        _exit(127);
      }
      if (pid < 0) {
        state.SkipWithError("fork failed");
        break;
      }
    }
    state.SetIterationTime((MonotonicNanos() - start) / 1e9);
    ReapAll();
  }
  SetRates(state);
}
BENCHMARK(ForkExec100)->UseManualTime()->Unit(benchmark::kMillisecond);

// posix_spawn with no attributes: the floor of the helper's own launcher.
void BarePosixSpawn100(benchmark::State& state) {
  Stage* s = TheStage();
  std::vector<std::string> ids;
  for (int i = 0; i < kJobs; ++i) ids.push_back("job-" + std::to_string(i));
  for (auto _ : state) {
    const int64_t start = MonotonicNanos();
    for (int i = 0; i < kJobs; ++i) {
      std::vector<char*> argv = JobArgv(s->host, &ids[i]);
      pid_t pid;
      if (posix_spawn(&pid, s->host.c_str(), nullptr, nullptr, argv.data(),
                      environ) != 0) {
        state.SkipWithError("posix_spawn failed");
        break;
      }
    }
    state.SetIterationTime((MonotonicNanos() - start) / 1e9);
    ReapAll();
  }
  SetRates(state);
}
BENCHMARK(BarePosixSpawn100)->UseManualTime()->Unit(benchmark::kMillisecond);

// Until all 100 have run to their end: starting plus the children's own
// work, for the helper's pass and the fork loop alike.
void PassStarts100UntilExited(benchmark::State& state) {
  Stage* s = TheStage();
  NoteRunLoop loop(s->env.get());
  for (auto _ : state) {
    // A minute is judged once per helper: each pass is a fresh one.
    SHAppDelegate delegate(s->env.get(), &loop);
    const int64_t start = MonotonicNanos();
    delegate.loadSchedule();
    ReapAll();
    state.SetIterationTime((MonotonicNanos() - start) / 1e9);
    s->env->ReapChildren();
  }
  SetRates(state);
}
BENCHMARK(PassStarts100UntilExited)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void ForkExec100UntilExited(benchmark::State& state) {
  Stage* s = TheStage();
  std::vector<std::string> ids;
  for (int i = 0; i < kJobs; ++i) ids.push_back("job-" + std::to_string(i));
  for (auto _ : state) {
    const int64_t start = MonotonicNanos();
    for (int i = 0; i < kJobs; ++i) {
      std::vector<char*> argv = JobArgv(s->host, &ids[i]);
      pid_t pid = fork();
      if (pid == 0) {
        execv(s->host.c_str(), argv.data());
        _exit(127);
      }
    }
    ReapAll();
    state.SetIterationTime((MonotonicNanos() - start) / 1e9);
  }
  SetRates(state);
}
BENCHMARK(ForkExec100UntilExited)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sh::bench

BENCHMARK_MAIN();
