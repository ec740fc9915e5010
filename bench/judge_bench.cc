// Judging alone: a mix of time specifications over many minutes, as the
// helper judges them (compiled once, five bit tests a minute) and from the
// text (IsJobDue, what the tools ask), and 1,000 jobs judged per minute.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "schedule/compiled_time.h"
#include "schedule/snapshot.h"
#include "schedule/time_spec.h"

namespace sh::bench {
namespace {

// The shapes a schedule holds: '*', single values, lists, ranges, steps,
// and a few odd ones the grammar allows.
const std::vector<std::string>& Specs() {
  static const auto* specs = new std::vector<std::string>{
      "* * * * *",
      "0 2 * * *",
      "*/15 3 * * 1-5",
      "5,35 */6 * * *",
      "0 0 1 * *",
      "45 9-17 * * 1-5",
      "*/10 * * * 0,6",
      "30 10 1-7 * *",
      "30 10 * 1-6 *",
      "0-29 * * * *",
      "15 22 * * 5",
      "0 12 13 * 5",
      "*/7 8-18/2 * * *",
      "20,40 6-9 * * *",
      "30 4 */2 * *",
      "30 10 * * *",
      "*/15 * * * *",
      "30 10 16 12 3",
      "0-59/10 9-17 * * 1-5",
      "30 */2 * * *",
      "*/2,30 * * * *",
      "1-10/3,05 * * * *",
      "0 9 * * mon",
      "0  9 * * *",
  };
  return *specs;
}

// Minutes through a week, so that every field's test is reached.
std::vector<LocalTime> Minutes() {
  std::vector<LocalTime> locals;
  const int hours[] = {2, 3, 9, 10, 22};
  const int minutes[] = {0, 15, 30, 45};
  const int days[] = {1, 13, 16};
  for (int day : days) {
    for (int hour : hours) {
      for (int minute : minutes) {
        LocalTime local;
        local.year = 2026;
        local.month = 12;
        local.day = day;
        local.hour = hour;
        local.minute = minute;
        local.weekday = (day + 1) % 7;  // 2026-12-01 is a Tuesday
        locals.push_back(local);
      }
    }
  }
  return locals;
}

std::vector<ScheduleSnapshot> Snapshots() {
  std::vector<ScheduleSnapshot> snapshots;
  for (const LocalTime& local : Minutes()) {
    snapshots.push_back(SnapshotFromLocalTime(local, 0));
  }
  return snapshots;
}

// The helper's judging: times compiled once, each minute's fields built
// once and tested against every job.
void CompiledMix(benchmark::State& state) {
  std::vector<CompiledTime> times;
  for (const std::string& spec : Specs()) times.push_back(CompileTime(spec));
  const std::vector<LocalTime> minutes = Minutes();
  size_t due = 0;
  int64_t judged = 0;
  for (auto _ : state) {
    for (const LocalTime& local : minutes) {
      const MinuteFields fields = MinuteFieldsOf(local, 0);
      for (const CompiledTime& time : times) due += Matches(time, fields);
    }
    judged += static_cast<int64_t>(minutes.size() * times.size());
  }
  benchmark::DoNotOptimize(due);
  state.SetItemsProcessed(judged);
  state.counters["due_share"] =
      static_cast<double>(due) / static_cast<double>(judged);
}
BENCHMARK(CompiledMix);

// One minute's judging of 1,000 jobs (the 24 shapes over and over), as an
// idle pass over an unchanged file does it: the minute's fields, then a
// test per job.
void JudgeThousandJobs(benchmark::State& state) {
  std::vector<CompiledTime> times;
  for (int i = 0; i < 1000; ++i) {
    times.push_back(CompileTime(Specs()[i % Specs().size()]));
  }
  const std::vector<LocalTime> minutes = Minutes();
  size_t n = 0, due = 0;
  for (auto _ : state) {
    const MinuteFields fields =
        MinuteFieldsOf(minutes[n++ % minutes.size()], 0);
    for (const CompiledTime& time : times) due += Matches(time, fields);
  }
  benchmark::DoNotOptimize(due);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(JudgeThousandJobs);

// Compiling one time text (once per job when a file is read).
void CompileOne(benchmark::State& state) {
  const std::string& spec = Specs()[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(CompileTime(spec));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(spec);
}
BENCHMARK(CompileOne)->Arg(0)->Arg(2)->Arg(12)->Arg(18);

void IsJobDueMix(benchmark::State& state) {
  const std::vector<std::string>& specs = Specs();
  const std::vector<ScheduleSnapshot> snapshots = Snapshots();
  size_t due = 0;
  int64_t judged = 0;
  for (auto _ : state) {
    for (const ScheduleSnapshot& snapshot : snapshots) {
      for (const std::string& spec : specs) {
        due += IsJobDue(spec, snapshot);
      }
    }
    judged += static_cast<int64_t>(snapshots.size() * specs.size());
  }
  benchmark::DoNotOptimize(due);
  state.SetItemsProcessed(judged);
  state.counters["due_share"] =
      static_cast<double>(due) / static_cast<double>(judged);
}
BENCHMARK(IsJobDueMix);

// One shape at a time, at a minute where it is judged to the last field.
void IsJobDueOne(benchmark::State& state) {
  const std::string& spec = Specs()[state.range(0)];
  LocalTime local;
  local.year = 2026;
  local.month = 12;
  local.day = 16;
  local.hour = 10;
  local.minute = 30;
  local.weekday = 3;
  const ScheduleSnapshot snapshot = SnapshotFromLocalTime(local, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(IsJobDue(spec, snapshot));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(spec);
}
BENCHMARK(IsJobDueOne)->DenseRange(0, 23);

// The list the grammar defines, built as text (what tools show).
void ExpandField(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExpandTimeSpecField("*/2,30", kMinutePosition));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ExpandField);

}  // namespace
}  // namespace sh::bench

BENCHMARK_MAIN();
