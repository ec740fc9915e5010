#include "bench_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "testing/failure.h"

namespace sh::bench {
namespace {

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

void WriteSchedule(const std::string& path, int jobs, const std::string& form,
                   const std::string& extra) {
  const std::string command =
      "python3 " + ShellQuote(SH_BENCH_DIR "/make_schedule.py") + " " +
      ShellQuote(path) + " " + std::to_string(jobs) + " " + form + " " + extra;
  if (system(command.c_str()) != 0) KitFailure("failed: " + command);
  // The helper refuses a schedule that others may write.
  if (chmod(path.c_str(), 0600) != 0) KitFailure("chmod " + path);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) KitFailure("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int64_t BenchInstantMicros() { return MicrosFromUtc(2026, 12, 16, 10, 30, 0); }

int64_t MonotonicNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

BenchEnv::BenchEnv(const std::string& root, bool real_launch)
    : FakeEnv(root), real_launch(real_launch) {
  // A real start is timed with the real check of the host.
  real_trust_check = real_launch;
  now_micros = BenchInstantMicros();
}

Result<long> BenchEnv::Launch(const LaunchRequest& request) {
  Result<long> pid =
      real_launch ? posix()->Launch(request) : FakeEnv::Launch(request);
  last_launch_return_ns = MonotonicNanos();
  return pid;
}

}  // namespace sh::bench
