// An Env for tests: a settable clock, a recorded log and a recorded
// launcher, over the real file system below one root folder.
#ifndef SCHEDULEHELPER_TESTING_FAKE_ENV_H_
#define SCHEDULEHELPER_TESTING_FAKE_ENV_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env_wrapper.h"
#include "platform/posix_env.h"
#include "testing/fake_clock.h"
#include "testing/posix_env_hooks.h"
#include "testing/recording_run_loop.h"
#include "testing/staged_layout.h"
#include "testing/temp_dir.h"

namespace sh {

// Files, folders and the user go to a real PosixEnv in the staged layout
// below `root` (see StagedLayoutOptions); the clock, the first weekday, the
// log and launching are fakes. The clock's fields are the env's own, so a
// test sets `env.now_micros` directly.
class FakeEnv : public EnvWrapper, public FakeClock {
 public:
  explicit FakeEnv(const std::string& root);
  // The same fakes over a PosixEnv with other roots.
  explicit FakeEnv(PosixEnv::Options options);
  // The same fakes over `real`, a PosixEnv with hooks of its own.
  explicit FakeEnv(std::unique_ptr<PosixEnv> real);

  int first_weekday = 0;
  // The lines at LOG_ERR (every failure the helper reports).
  std::vector<std::string> log_lines;
  // Every line at every priority, in order (starts and ends of jobs too).
  std::vector<std::pair<LogPriority, std::string>> all_log_lines;
  std::vector<LaunchRequest> launches;
  // The pid each recorded launch got: next_pid, then counting up.
  std::vector<long> launched_pids;
  long next_pid = 1000;
  // What the next ReapChildren() hands back (then emptied), before the
  // real children it collects; a test puts the ends of fake ones here.
  std::vector<ChildEnd> ended_children;
  // When set, Launch() fails with this text instead of recording.
  std::string launch_error;
  // MayStartProgram() accepts every program unless `untrusted_reason` is
  // set (then it refuses with that text) or `real_trust_check` hands it to
  // the real check of the files below the root. Each call is counted.
  std::string untrusted_reason;
  bool real_trust_check = false;
  int trust_checks = 0;
  // MayTrustFile() is the real check of the files below the root unless
  // `untrusted_file_reason` is set (then it refuses with that text). Each
  // call is counted.
  std::string untrusted_file_reason;
  int file_trust_checks = 0;

  // The real environment under the fakes (launching for real, children).
  PosixEnv* posix() { return posix_.get(); }

  int64_t NowMicros() override { return ReadNow(); }
  int64_t MonotonicMicros() override { return monotonic_micros; }
  void SleepForMicros(int64_t micros) override { Advance(micros); }
  LocalTime ToLocalTime(int64_t micros) override { return LocalTimeOf(micros); }
  int FirstWeekday() override { return first_weekday; }
  void Log(const std::string& message) override;
  void Log(LogPriority priority, const std::string& message) override;
  Status MayStartProgram(const std::string& path) override;
  Status MayTrustFile(const std::string& path) override;
  Result<long> Launch(const LaunchRequest& request) override;
  std::vector<ChildEnd> ReapChildren() override;

 private:
  std::unique_ptr<PosixEnv> posix_;  // the wrapped target; never null
};

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_FAKE_ENV_H_
