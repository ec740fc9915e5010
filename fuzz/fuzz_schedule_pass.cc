// Arbitrary bytes as the content of schedule.plist, through one whole
// schedule pass: load, walk, judge, the launcher's checks, the next timer.
// The clock and the launcher are fakes; the file system is real (a
// temporary home made once per run).
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "SHAppDelegate.h"
#include "edition/edition.h"
#include "edition/support_folders.h"
#include "platform/posix_env.h"
#include "platform/run_loop.h"
#include "schedule/schedule_file.h"

namespace {

// Mid-week, mid-day, UTC; each input moves it by up to a day of minutes.
constexpr int64_t kBaseMicros = 1781092800LL * 1000000;  // 2026-06-10 12:00

class FuzzEnv : public sh::PosixEnv {
 public:
  explicit FuzzEnv(const sh::PosixEnv::Options& options)
      : sh::PosixEnv(options) {}
  int64_t now = kBaseMicros;
  std::vector<sh::LaunchRequest> launches;
  size_t log_lines = 0;

  int64_t NowMicros() override { return now; }
  int64_t MonotonicMicros() override { return now; }
  void SleepForMicros(int64_t micros) override { now += micros; }
  sh::LocalTime ToLocalTime(int64_t micros) override {
    return sh::UtcTime(micros);
  }
  int FirstWeekday() override { return 0; }
  void Log(const std::string&) override { ++log_lines; }
  bool Launch(const sh::LaunchRequest& request, std::string*) override {
    launches.push_back(request);
    return true;
  }
};

class CountingRunLoop : public sh::RunLoop {
 public:
  explicit CountingRunLoop(sh::Env* env) : sh::RunLoop(env) {}
  void ArmTimer(double seconds, std::function<void()>) override {
    delays.push_back(seconds);
  }
  std::vector<double> delays;
};

struct World {
  std::string root;
  std::string schedule_path;
  std::string host_path;
  sh::PosixEnv::Options options;
};

World* MakeWorld() {
  World* world = new World;
  char pattern[] = "/tmp/sh_fuzz.XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  world->root = pattern;
  world->options.home = world->root + "/home";
  world->options.app_support_root = world->root + "/home/.local/share";
  world->options.bundle_path =
      world->root + "/Host.app/Contents/Library/LoginItems/ScheduleHelper.app";
  world->options.first_weekday = 0;
  FuzzEnv env(world->options);
  const sh::ServerType type = sh::GetServerTypeForCurrentApp();
  const std::string folder = sh::CorvadaApplicationSupportFolder(&env, type);
  if (folder.empty()) abort();
  world->schedule_path = sh::ScheduleFilePath(folder);
  world->host_path = sh::HostExecutablePath(&env, type).value();
  return world;
}

bool HasNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = MakeWorld();  // lives for the whole run

  int fd = open(world->schedule_path.c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  close(fd);

  FuzzEnv env(world->options);
  env.now = kBaseMicros + static_cast<int64_t>(size % 1440) * 60 * 1000000;
  CountingRunLoop loop(&env);
  sh::SHAppDelegate delegate(&env, &loop);
  delegate.loadSchedule();

  // The loop goes on whatever the file held: one timer, one to two seconds
  // into the next minute (the fake clock stood still during the pass).
  if (loop.delays.size() != 1) abort();
  if (loop.delays[0] < 1.0 || loop.delays[0] > 61.0) abort();
  // Nothing reaches a process shortened or unfit to be passed on.
  for (const sh::LaunchRequest& request : env.launches) {
    if (request.path != world->host_path) abort();
    for (const std::string& argument : request.arguments) {
      if (HasNul(argument)) abort();
    }
    if (request.environment) {
      for (const std::string& entry : *request.environment) {
        const size_t equals = entry.find('=');
        if (equals == 0 || equals == std::string::npos || HasNul(entry)) {
          abort();
        }
      }
    }
  }
  return 0;
}
