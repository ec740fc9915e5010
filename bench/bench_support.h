// Shared pieces of the benchmarks: scratch folders, schedules written by
// Python's plistlib, an Env with a fixed clock and a recording launcher,
// and a run loop that only notes the timers a pass arms.
#ifndef SCHEDULEHELPER_BENCH_BENCH_SUPPORT_H_
#define SCHEDULEHELPER_BENCH_BENCH_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix_env.h"
#include "platform/run_loop.h"

namespace sh::bench {

// A fresh folder under $TMPDIR (or /tmp), removed with its content when
// the object goes. Aborts the program when none can be made.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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

// A POSIX env rooted in `root` (home, support folder and bundle below it),
// whose clock stands at BenchInstantMicros() in UTC with weeks from Sunday.
// Launch() only counts and keeps the requests unless `real_launch` is set.
class BenchEnv : public PosixEnv {
 public:
  explicit BenchEnv(const std::string& root, bool real_launch = false);

  int64_t NowMicros() override { return now_micros; }
  LocalTime ToLocalTime(int64_t micros) override;
  void Log(const std::string& message) override {
    log_lines.push_back(message);
  }
  bool Launch(const LaunchRequest& request, std::string* error) override;

  int64_t now_micros;
  bool real_launch;
  std::vector<LaunchRequest> launches;  // only without real_launch
  std::vector<std::string> log_lines;
  int64_t last_launch_return_ns = 0;  // CLOCK_MONOTONIC, after each Launch
};

// Notes the delays a pass arms and never runs them.
class NoteRunLoop : public RunLoop {
 public:
  explicit NoteRunLoop(Env* env) : RunLoop(env) {}
  void ArmTimer(double seconds, std::function<void()> action) override {
    (void)action;
    delays.push_back(seconds);
  }
  std::vector<double> delays;
};

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNanos();

}  // namespace sh::bench

#endif  // SCHEDULEHELPER_BENCH_BENCH_SUPPORT_H_
