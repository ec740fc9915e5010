// Arbitrary bytes as the content of schedule.plist, through one whole
// schedule pass: load, walk, judge, the launcher's checks, the next timer.
// The test kit's FakeEnv: the clock and the launcher are fakes, the file
// system is real (a temporary home made once per run).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SHAppDelegate.h"
#include "edition/edition.h"
#include "platform/minutes.h"
#include "testing/fake_env.h"
#include "testing/recording_run_loop.h"
#include "testing/staged_layout.h"
#include "testing/temp_dir.h"

namespace {

// Mid-week, mid-day, UTC; each input moves it by up to a day of minutes.
constexpr int64_t kBaseMicros = 1781092800LL * 1000000;  // 2026-06-10 12:00

// The staged layout in a temporary folder made once per run, and the
// paths a pass reads and starts there.
struct World {
  sh::TempDir root;
  sh::StagedHost staged;
};

World* MakeWorld() {
  World* world = new World;
  sh::FakeEnv env(world->root.path());
  world->staged = sh::StageHost(&env, sh::GetServerTypeForCurrentApp());
  return world;
}

bool HasNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = MakeWorld();  // lives for the whole run

  sh::WriteFileBytes(world->staged.schedule_path,
                     std::string(reinterpret_cast<const char*>(data), size),
                     0600);

  sh::FakeEnv env(world->root.path());
  env.now_micros =
      kBaseMicros + sh::StartOfUtcMinute(static_cast<int64_t>(size % 1440));
  env.monotonic_micros = env.now_micros;
  sh::RecordingRunLoop loop(&env);
  loop.keep_actions = false;
  sh::SHAppDelegate delegate(&env, &loop);
  delegate.loadSchedule();

  // The loop goes on whatever the file held: one timer, one to two seconds
  // into the next minute (the fake clock stood still during the pass).
  if (loop.delays.size() != 1) abort();
  if (loop.delays[0] < 1.0 || loop.delays[0] > 61.0) abort();
  // Nothing reaches a process shortened or unfit to be passed on.
  for (const sh::LaunchRequest& request : env.launches) {
    if (request.path != world->staged.host_path) abort();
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
