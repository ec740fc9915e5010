// A simulated world around the real schedule passes: helpers started,
// killed and restarted over one real schedule file and one real lock file,
// a wall clock that steps, a machine that sleeps, time zones that change,
// schedules rewritten, passes that run late, launches that fail. Every
// event comes from a list drawn from a seed, so a failing run replays, and
// the list can be shrunk to the few events that still fail.
#ifndef SCHEDULEHELPER_TESTING_SIMULATION_H_
#define SCHEDULEHELPER_TESTING_SIMULATION_H_

#include <cstdint>
#include <string>
#include <vector>

namespace sh {
namespace sim {

enum class EventKind {
  kRun,            // a: seconds the awake world runs, timers firing
  kStepWall,       // a: seconds the wall clock steps (either way)
  kSleep,          // a: seconds the machine sleeps (no timer fires)
  kZone,           // a: index into Zones()
  kStart,          // a: helper slot (0, 1); b: 1 = with a runtime folder
  kKill,           // a: slot; b: KillPoint; c: launch number (from 1)
  kRemoveLock,     // a: 0 the lock files, 1 the runtime folder, 2 the
                   //    support folder (schedule included); then a minute
                   //    of running, as for kSpoilLock
  kWriteSchedule,  // a: job variant bits; b: ScheduleForm
  kSlowPasses,     // a: seconds each pass takes; b: how many passes
  kFailLaunches,   // a: how many passes see every launch fail
  kSpoilLock,      // a: SpoilKind; b: minutes a copy is older or newer;
                   //    c: 1 = a copy is renamed in, 0 = written in place
  kFullDisk,       // a: seconds the world runs with the disk full; b: 1 =
                   //    the helper of the last pass restarts midway
};

// What becomes of the lock file (each followed by a minute of running, so
// that the helper holding the lock, if one runs, has a pass).
enum SpoilKind {
  kReadOnly = 0,
  kAFolder = 1,
  kASymlink = 2,
  kAFifo = 3,
  kNotOurs = 4,  // another user's (when run as root)
  kOlderCopy = 5,
  kNewerCopy = 6,
  kRemovedFile = 7,
};

enum KillPoint {
  kKillNow = 0,          // between passes
  kKillAtPassStart = 1,  // as the next pass reads the clock
  kKillBeforeLaunch = 2,
  kKillAfterLaunch = 3,
  kStopAfterLaunch = 4,  // SIGTERM: the pass ends before its next launch
};

enum ScheduleForm {
  kValid = 0,    // the jobs of the variant
  kDamaged = 1,  // not a property list
  kRefused = 2,  // writable by others
  kRemoved = 3,
};

struct Event {
  EventKind kind;
  int64_t a = 0;
  int64_t b = 0;
  int64_t c = 0;
};

struct Scenario {
  int64_t start_utc_seconds = 0;  // the wall clock at the start
  int zone = 0;                   // index into Zones()
  std::vector<Event> events;
};

// "run", "step-wall"... for the history a failure shows.
const char* EventKindName(EventKind kind);

// The zone names the world moves between ("UTC" first).
const std::vector<std::string>& Zones();

// A scenario of `count` events drawn from `seed`; the same seed gives the
// same scenario.
Scenario GenerateScenario(uint64_t seed, int count);

struct Outcome {
  // The first invariant broken, with the world's recent history; empty
  // when every invariant held after every event.
  std::string failure;
  int64_t simulated_micros = 0;  // awake and asleep
  int64_t passes = 0;
  int64_t starts = 0;  // launches, failed ones included
};

// Runs `scenario` in a fresh temporary folder, checking the invariants
// after every event. Sets and restores the process's TZ.
Outcome RunScenario(const Scenario& scenario);

// Which invariant `failure` (an Outcome's) broke, in a few words; "" for
// none.
std::string FailureKind(const std::string& failure);

// The shortest scenario found (dropping events, then shortening runs)
// that still fails the same way; `scenario` must fail.
Scenario ShrinkScenario(const Scenario& scenario);

// `scenario` as C++ text that builds it, one event a line, for a
// regression test.
std::string DescribeScenario(const Scenario& scenario);

}  // namespace sim
}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_SIMULATION_H_
