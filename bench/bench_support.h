// What only the benchmarks share: schedules written by make_schedule.py,
// the instant every schedule is judged at, and the test kit's fakes set up
// for a pass (scratch folders, the Env and the run loop come from the kit).
#ifndef SCHEDULEHELPER_BENCH_BENCH_SUPPORT_H_
#define SCHEDULEHELPER_BENCH_BENCH_SUPPORT_H_

#include <cstdint>
#include <string>

#include "testing/fake_env.h"
#include "testing/recording_run_loop.h"
#include "testing/temp_dir.h"

namespace sh::bench {

// A fresh folder, removed with its content when the object goes; the
// program stops (KitFailure) when none can be made.
using ScratchDir = TempDir;

// Writes a schedule of `jobs` jobs to `path` (mode 0600) with
// bench/make_schedule.py; `form` is "xml" or "binary", `extra` more options
// for the script (e.g. "--due-every 1"). Aborts the program on failure.
void WriteSchedule(const std::string& path, int jobs, const std::string& form,
                   const std::string& extra = "");

// The whole file at `path`; aborts when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Wednesday 2026-12-16 10:30:00 UTC: the minute every schedule is judged
// at, about 1 % of make_schedule.py's jobs are due then.
int64_t BenchInstantMicros();

// The kit's FakeEnv over the staged layout below `root`, its clock at
// BenchInstantMicros() in UTC with weeks from Sunday. Launch() only keeps
// the requests unless `real_launch` is set; then it starts the process.
class BenchEnv : public FakeEnv {
 public:
  explicit BenchEnv(const std::string& root, bool real_launch = false);

  Result<long> Launch(const LaunchRequest& request) override;

  bool real_launch;
  int64_t last_launch_return_ns = 0;  // CLOCK_MONOTONIC, after each Launch
};

// Notes the delays a pass arms and drops the actions, so that repeated
// passes keep nothing.
class NoteRunLoop : public RecordingRunLoop {
 public:
  explicit NoteRunLoop(Env* env) : RecordingRunLoop(env) {
    keep_actions = false;
  }
};

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNanos();

}  // namespace sh::bench

#endif  // SCHEDULEHELPER_BENCH_BENCH_SUPPORT_H_
