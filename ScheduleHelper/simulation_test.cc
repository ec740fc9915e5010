// The helper in a simulated world: scenarios drawn from fixed seeds, each
// run through the real passes with the invariants checked after every
// event. A failing seed is shrunk and printed as a scenario to keep below
// as a regression case. SIM_SEEDS=N runs seeds 1 to N instead of the CI
// set, SIM_SEED=N that one seed alone; SIM_SHRINK=0 reports failures
// unshrunk.
#include "testing/simulation.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "testing/sanitizers.h"

namespace sh {
namespace sim {
namespace {

constexpr int kEventsPerScenario = 80;
#ifdef SH_UNDER_ASAN
constexpr int kCiSeeds = 6;
#else
constexpr int kCiSeeds = 60;
#endif
// Shrinking reruns a scenario many times; a few failures say enough.
constexpr int kMaxShrunk = 3;

int EnvNumber(const char* name, int otherwise) {
  const char* text = getenv(name);
  if (text == nullptr || *text == '\0') return otherwise;
  return atoi(text);
}

TEST(SimulationTest, EveryInvariantHoldsForEverySeed) {
  const int one = EnvNumber("SIM_SEED", 0);
  const int first = one > 0 ? one : 1;
  const int last = one > 0 ? one : EnvNumber("SIM_SEEDS", kCiSeeds);
  const int max_shrunk = EnvNumber("SIM_SHRINK", 1) != 0 ? kMaxShrunk : 0;
  int64_t micros = 0, passes = 0, starts = 0;
  int failed = 0;
  for (int seed = first; seed <= last; ++seed) {
    const Scenario scenario = GenerateScenario(seed, kEventsPerScenario);
    const Outcome outcome = RunScenario(scenario);
    micros += outcome.simulated_micros;
    passes += outcome.passes;
    starts += outcome.starts;
    if (outcome.failure.empty()) continue;
    ++failed;
    if (failed > max_shrunk) {
      ADD_FAILURE() << "seed " << seed << ": " << outcome.failure;
      continue;
    }
    const Scenario shrunk = ShrinkScenario(scenario);
    ADD_FAILURE() << "seed " << seed << " (" << scenario.events.size()
                  << " events, shrunk to " << shrunk.events.size()
                  << "): " << RunScenario(shrunk).failure << "\n"
                  << DescribeScenario(shrunk);
  }
  printf(
      "[ sim      ] %d seeds, %.1f simulated months, %lld passes, %lld "
      "starts, %d failed\n",
      last - first + 1, static_cast<double>(micros) / (30.0 * 24 * 3600 * 1e6),
      static_cast<long long>(passes), static_cast<long long>(starts), failed);
}

// Scenarios the seeds above once failed, shrunk, kept so that each fault
// stays mended.
struct Kept {
  const char* name;
  int64_t start_utc_seconds;
  int zone;  // index into Zones()
  std::vector<Event> events;
};

void PrintTo(const Kept& kept, std::ostream* out) { *out << kept.name; }

// Two helpers over a job due every minute; 30 s later the lock file is
// spoiled in one way; the holder ends three minutes on.
std::vector<Event> TwoHelpersAnd(SpoilKind kind) {
  return {{EventKind::kWriteSchedule, 0, kValid},
          {EventKind::kStart, 0, 0},
          {EventKind::kStart, 1, 1},
          {EventKind::kRun, 30},
          {EventKind::kSpoilLock, kind, 3, 1},
          {EventKind::kRun, 120},
          {EventKind::kKill, 0, kKillNow},
          {EventKind::kRun, 120}};
}

const Kept kKept[] = {
    // A helper started with the runtime folder variable beside one started
    // without: each took a lock of its own and both started 15:00's jobs.
    {"RuntimeFolderBesideNone",
     1791039624,
     0,
     {{EventKind::kWriteSchedule, 23, kValid},
      {EventKind::kStart, 0, 0},
      {EventKind::kStart, 1, 1}}},
    // The clock a year ahead for one pass, then set right: the record a
    // year ahead must not stop every start for a year.
    {"RecordAYearAhead",
     1791039654,
     1,
     {{EventKind::kWriteSchedule, 38, kValid},
      {EventKind::kStart, 0, 0},
      {EventKind::kStepWall, -365 * 24 * 3600},
      {EventKind::kRun, 180}}},
    // A step forward of a year: one line for the minutes let go.
    {"StepForwardAYear",
     1775311237,
     2,
     {{EventKind::kWriteSchedule, 27, kValid},
      {EventKind::kStart, 0, 1},
      {EventKind::kStepWall, 365 * 24 * 3600},
      {EventKind::kRun, 61}}},
    // A step forward of 2 minutes 24 s skipped 00:31 and 00:32.
    {"StepForwardTwoMinutes",
     1774744208,
     2,
     {{EventKind::kWriteSchedule, 6, kValid},
      {EventKind::kStart, 0, 1},
      {EventKind::kStepWall, 144},
      {EventKind::kRun, 61}}},
    // A suspend of 153 s: the pass on resume owes the two minutes slept.
    {"ShortSuspend",
     1798756251,
     3,
     {{EventKind::kWriteSchedule, 59, kValid},
      {EventKind::kRun, 2527},
      {EventKind::kStart, 0, 1},
      {EventKind::kSleep, 153},
      {EventKind::kRun, 0}}},
    // Passes of 170 s: each next pass owes the minutes the last one took.
    {"SlowPasses",
     1791039624,
     0,
     {{EventKind::kStart, 1, 1},
      {EventKind::kSlowPasses, 170, 3},
      {EventKind::kWriteSchedule, 58, kValid},
      {EventKind::kRun, 600}}},
    // Each way the lock file can be spoiled while two helpers run, and
    // the holder ends later: the waiting one judged every minute as well
    // (unusable file) or the current one again (removed, replaced).
    {"LockFileReadOnly", 1791039624, 0, TwoHelpersAnd(kReadOnly)},
    {"LockFileAFolder", 1791039624, 0, TwoHelpersAnd(kAFolder)},
    {"LockFileASymlink", 1791039624, 0, TwoHelpersAnd(kASymlink)},
    {"LockFileAFifo", 1791039624, 0, TwoHelpersAnd(kAFifo)},
    {"LockFileNotOurs", 1791039624, 0, TwoHelpersAnd(kNotOurs)},
    {"LockFileOlderCopy", 1791039624, 0, TwoHelpersAnd(kOlderCopy)},
    {"LockFileNewerCopy", 1791039624, 0, TwoHelpersAnd(kNewerCopy)},
    {"LockFileRemoved", 1791039624, 0, TwoHelpersAnd(kRemovedFile)},
    // An older copy restored while no helper runs: the next one must not
    // catch up what it no longer knows was judged.
    {"OlderCopyWhileNoneRuns",
     1791039624,
     0,
     {{EventKind::kWriteSchedule, 0, kValid},
      {EventKind::kStart, 0, 0},
      {EventKind::kRun, 200},
      {EventKind::kKill, 0, kKillNow},
      {EventKind::kSpoilLock, kOlderCopy, 3, 1},
      {EventKind::kStart, 0, 0},
      {EventKind::kRun, 200}}},
    // A newer copy 90 minutes ahead while no helper runs: nothing is
    // judged until the clock passes it, and that is said once.
    {"NewerCopyWhileNoneRuns",
     1791039624,
     0,
     {{EventKind::kWriteSchedule, 0, kValid},
      {EventKind::kStart, 0, 0},
      {EventKind::kRun, 100},
      {EventKind::kKill, 0, kKillNow},
      {EventKind::kSpoilLock, kNewerCopy, 90, 0},
      {EventKind::kStart, 0, 0},
      {EventKind::kRun, 100 * 60}}},
    // The support folder removed while two helpers run.
    {"SupportFolderRemoved",
     1791039624,
     0,
     {{EventKind::kWriteSchedule, 0, kValid},
      {EventKind::kStart, 0, 0},
      {EventKind::kStart, 1, 1},
      {EventKind::kRun, 30},
      {EventKind::kRemoveLock, 2},
      {EventKind::kWriteSchedule, 0, kValid},
      {EventKind::kRun, 120},
      {EventKind::kKill, 0, kKillNow},
      {EventKind::kRun, 120}}},
    // A full disk, and the helper restarted within the minute on it.
    {"FullDiskAndARestart",
     1791039624,
     0,
     {{EventKind::kWriteSchedule, 0, kValid},
      {EventKind::kStart, 0, 0},
      {EventKind::kRun, 30},
      {EventKind::kFullDisk, 150, 1},
      {EventKind::kRun, 120}}},
};

class KeptScenarioTest : public ::testing::TestWithParam<Kept> {};

TEST_P(KeptScenarioTest, Holds) {
  Scenario scenario;
  scenario.start_utc_seconds = GetParam().start_utc_seconds;
  scenario.zone = GetParam().zone;
  scenario.events = GetParam().events;
  EXPECT_EQ(RunScenario(scenario).failure, "");
}

INSTANTIATE_TEST_SUITE_P(Faults, KeptScenarioTest, ::testing::ValuesIn(kKept),
                         [](const ::testing::TestParamInfo<Kept>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace sim
}  // namespace sh
