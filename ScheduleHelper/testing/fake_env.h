// Test doubles: an Env with a settable clock, a recorded log and a recorded
// launcher, over the real file system rooted in a temporary folder.
#ifndef SCHEDULEHELPER_TESTING_FAKE_ENV_H_
#define SCHEDULEHELPER_TESTING_FAKE_ENV_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix_env.h"
#include "platform/run_loop.h"

namespace sh {

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `contents` to path()/relative, creating folders above it.
  std::string WriteFile(const std::string& relative,
                        const std::string& contents) const;

 private:
  std::string path_;
};

// The whole file at `path`; "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// Makes a UTC instant from local-looking fields (the fake clock shows UTC
// unless a test sets a zone): 2026-12-16 14:30:05 etc.
int64_t MicrosFromUtc(int year, int month, int day, int hour, int minute,
                      int second);

class FakeEnv : public PosixEnv {
 public:
  // Home is `root`/home; the support root `root`/home/.local/share; the
  // bundle path `root`/Host.app/Contents/Library/LoginItems/
  // ScheduleHelper.app. Local time is UTC, the week starts on Sunday.
  explicit FakeEnv(const std::string& root);

  // Clock: both clocks advance only when told or when slept on.
  int64_t now_micros = 0;
  int64_t monotonic_micros = 0;
  // Added to the clocks each time NowMicros() is read (a slow pass).
  int64_t advance_per_read_micros = 0;
  int first_weekday = 0;
  bool use_real_local_time = false;  // ToLocalTime via the process's TZ

  std::vector<std::string> log_lines;
  std::vector<LaunchRequest> launches;
  // When set, Launch() fails with this text instead of recording.
  std::string launch_error;

  int64_t NowMicros() override;
  int64_t MonotonicMicros() override { return monotonic_micros; }
  void SleepForMicros(int64_t micros) override;
  LocalTime ToLocalTime(int64_t micros) override;
  int FirstWeekday() override { return first_weekday; }
  void Log(const std::string& message) override;
  bool Launch(const LaunchRequest& request, std::string* error) override;

  // Sets the wall clock to the given UTC fields.
  void SetUtc(int year, int month, int day, int hour, int minute, int second);
};

// A run loop that records armed timers instead of running them.
class RecordingRunLoop : public RunLoop {
 public:
  explicit RecordingRunLoop(Env* env) : RunLoop(env) {}
  void ArmTimer(double seconds, std::function<void()> action) override {
    delays.push_back(seconds);
    actions.push_back(std::move(action));
  }
  std::vector<double> delays;
  std::vector<std::function<void()>> actions;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_FAKE_ENV_H_
