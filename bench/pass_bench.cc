// The schedule pass over generated schedules of 100 to 100,000 jobs, XML and
// binary, whole and by stage, next to the bare libplist parse of the same
// bytes. After the runs it prints the ratios the targets are stated in.
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SHAppDelegate.h"
#include "bench_support.h"
#include "edition/support_folders.h"
#include "platform/minutes.h"
#include "schedule/compiled_time.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_reader.h"
#include "schedule/snapshot.h"

namespace sh::bench {
namespace {

constexpr ServerType kType = 1;
const int kJobCounts[] = {100, 1000, 10000, 100000};
const char* const kForms[] = {"xml", "binary"};

// One generated schedule in its own support folder.
struct Case {
  std::string form;
  int jobs = 0;
  std::unique_ptr<BenchEnv> env;
  std::string path;
  std::string bytes;
};

std::vector<std::unique_ptr<Case>>& Cases() {
  static auto* cases = new std::vector<std::unique_ptr<Case>>;
  return *cases;
}

void ReportRefused(benchmark::State& state, const Case& c) {
  state.SkipWithError(("the reader refuses this file (" +
                       std::to_string(c.bytes.size()) + " bytes)")
                          .c_str());
}

void SetCounters(benchmark::State& state, const Case& c) {
  state.SetItemsProcessed(state.iterations() * c.jobs);
  state.SetBytesProcessed(state.iterations() * c.bytes.size());
}

// libplist alone: what any reader of the file pays at least.
void BareParse(benchmark::State& state, Case* c) {
  for (auto _ : state) {
    plist_t root = nullptr;
    plist_from_memory(c->bytes.data(), static_cast<uint32_t>(c->bytes.size()),
                      &root);
    benchmark::DoNotOptimize(root);
    plist_free(root);
  }
  SetCounters(state, *c);
}

void Read(benchmark::State& state, Case* c) {
  for (auto _ : state) {
    std::string bytes;
    FileInfo info;
    (void)c->env->ReadFile(c->path, kMaxScheduleFileBytes, &bytes, &info);
    benchmark::DoNotOptimize(bytes.data());
  }
  SetCounters(state, *c);
}

bool Readable(const Case& c) {
  return ReadSchedule(c.bytes).schedule.has_value();
}

// Our reader: bytes to Schedule and its release.
void Parse(benchmark::State& state, Case* c) {
  if (!Readable(*c)) return ReportRefused(state, *c);
  for (auto _ : state) {
    ScheduleRead read = ReadSchedule(c->bytes);
    benchmark::DoNotOptimize(read.schedule->jobs().data());
  }
  SetCounters(state, *c);
}

// Visiting every job and fetching its `time`, judging nothing.
void Walk(benchmark::State& state, Case* c) {
  ScheduleRead read = ReadSchedule(c->bytes);
  if (!read.schedule) return ReportRefused(state, *c);
  const Schedule& schedule = *read.schedule;
  for (auto _ : state) {
    size_t with_time = 0;
    for (const Job& job : schedule.jobs()) {
      with_time += schedule.TimeSpec(job).has_value();
    }
    benchmark::DoNotOptimize(with_time);
  }
  SetCounters(state, *c);
}

// The pass's loop: judge every job, hand due jobs to the launcher. The
// times are compiled once, as a read does (not timed).
void WalkJudge(benchmark::State& state, Case* c) {
  ScheduleRead read = ReadSchedule(c->bytes);
  if (!read.schedule) return ReportRefused(state, *c);
  const Schedule& schedule = *read.schedule;
  const ClockReading clock = ReadClock(c->env.get());
  for (auto _ : state) {
    c->env->launches.clear();
    const MinuteFields minute =
        MinuteAt(c->env.get(), clock.utc, clock.first_weekday).fields;
    std::optional<LaunchContext> context;
    for (const Job& job : schedule.jobs()) {
      if (!Matches(schedule.CompiledTimeOf(job), minute)) continue;
      if (!context) context = MakeLaunchContext(c->env.get(), schedule, kType);
      LaunchJob(c->env.get(), schedule, job, *context);
    }
  }
  state.counters["due"] = static_cast<double>(c->env->launches.size());
  SetCounters(state, *c);
}

// SHAppDelegate::loadSchedule, start to armed timer.
void Pass(benchmark::State& state, Case* c) {
  if (!Readable(*c)) return ReportRefused(state, *c);
  NoteRunLoop loop(c->env.get());
  for (auto _ : state) {
    // A minute is judged once per helper: each pass is a fresh one.
    SHAppDelegate delegate(c->env.get(), &loop);
    c->env->launches.clear();
    delegate.loadSchedule();
  }
  state.counters["due"] = static_cast<double>(c->env->launches.size());
  if (!c->env->log_lines.empty())
    state.SkipWithError(c->env->log_lines[0].c_str());
  SetCounters(state, *c);
}

// The helper's every minute: one delegate over a file that does not change,
// its clock a minute on at each pass, so the tables the first pass made are
// reused and only the judging and the due jobs' launches are done again.
// Which jobs are due changes from minute to minute ("due" is the mean).
void PassUnchanged(benchmark::State& state, Case* c) {
  if (!Readable(*c)) return ReportRefused(state, *c);
  NoteRunLoop loop(c->env.get());
  SHAppDelegate delegate(c->env.get(), &loop);
  const int64_t start = c->env->now_micros;
  size_t due = 0;
  for (auto _ : state) {
    c->env->Advance(kMicrosPerMinute);
    c->env->launches.clear();
    delegate.loadSchedule();
    due += c->env->launches.size();
  }
  c->env->now_micros = start;
  state.counters["due"] =
      static_cast<double>(due) / static_cast<double>(state.iterations());
  if (!c->env->log_lines.empty())
    state.SkipWithError(c->env->log_lines[0].c_str());
  SetCounters(state, *c);
}

// Collects the median (or only) CPU time of every benchmark and, at the end,
// prints the pass against the bare parse and each stage's growth per job.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name;
      if (!aggregate && medians_.count(name)) continue;  // keep the median
      // Per-iteration CPU time in nanoseconds.
      medians_[name] = run.GetAdjustedCPUTime() *
                       (run.time_unit == benchmark::kMicrosecond   ? 1e3
                        : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                   : 1.0);
      if (aggregate) aggregated_.insert(name);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    auto get = [&](const std::string& stage, const std::string& form,
                   int jobs) {
      auto it = medians_.find(stage + "/" + form + "/" + std::to_string(jobs));
      return it == medians_.end() ? -1.0 : it->second;
    };
    printf(
        "\nWhole pass against the bare libplist parse (CPU time): a file "
        "read afresh, and one unchanged since the last minute\n");
    printf("%-7s %7s %10s %10s %7s %10s %7s\n", "form", "jobs", "parse ms",
           "pass ms", "ratio", "same ms", "ratio");
    for (const char* form : kForms) {
      for (int jobs : kJobCounts) {
        double bare = get("BareParse", form, jobs);
        double pass = get("Pass", form, jobs);
        double same = get("PassUnchanged", form, jobs);
        if (bare < 0) continue;
        if (pass < 0) {
          printf("%-7s %7d %10.3f %10s\n", form, jobs, bare / 1e6, "refused");
          continue;
        }
        printf("%-7s %7d %10.3f %10.3f %7.2f", form, jobs, bare / 1e6,
               pass / 1e6, pass / bare);
        if (same >= 0) printf(" %10.3f %7.2f", same / 1e6, same / bare);
        printf("\n");
      }
    }
    printf(
        "\nGrowth: time per job at N jobs over time per job at 1,000 "
        "(1.00 = linear)\n");
    printf("%-7s %-14s %9s %9s %9s\n", "form", "stage", "ns/job@1k", "x@10k",
           "x@100k");
    const char* stages[] = {"BareParse", "Read",      "Parse",
                            "Walk",      "WalkJudge", "Pass"};
    for (const char* form : kForms) {
      for (const char* stage : stages) {
        double base = get(stage, form, 1000);
        if (base <= 0) continue;
        printf("%-7s %-14s %9.1f", form, stage, base / 1000);
        for (int jobs : {10000, 100000}) {
          double t = get(stage, form, jobs);
          if (t < 0) {
            printf(" %9s", "-");
          } else {
            printf(" %9.2f", (t / jobs) / (base / 1000));
          }
        }
        printf("\n");
      }
    }
    printf("%s\n", aggregated_.empty()
                       ? "(single runs; add --benchmark_repetitions=5 for "
                         "medians)"
                       : "(medians of the repetitions)");
  }

 private:
  std::map<std::string, double> medians_;
  std::set<std::string> aggregated_;
};

}  // namespace
}  // namespace sh::bench

int main(int argc, char** argv) {
  using namespace sh::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  ScratchDir scratch;
  for (const char* form : kForms) {
    for (int jobs : kJobCounts) {
      auto c = std::make_unique<Case>();
      c->form = form;
      c->jobs = jobs;
      const std::string root =
          scratch.path() + "/" + form + "-" + std::to_string(jobs);
      c->env = std::make_unique<BenchEnv>(root);
      const std::string folder =
          sh::CorvadaApplicationSupportFolder(c->env.get(), kType).value_or("");
      if (folder.empty()) {
        fprintf(stderr, "bench: no support folder below %s\n", root.c_str());
        return 2;
      }
      c->path = sh::ScheduleFilePath(folder);
      WriteSchedule(c->path, jobs, form);
      c->bytes = ReadWholeFile(c->path);
      Cases().push_back(std::move(c));
    }
  }

  struct Stage {
    const char* name;
    void (*run)(benchmark::State&, Case*);
  };
  const Stage stages[] = {
      {"BareParse", BareParse},
      {"Read", Read},
      {"Parse", Parse},
      {"Walk", Walk},
      {"WalkJudge", WalkJudge},
      {"Pass", Pass},
      {"PassUnchanged", PassUnchanged},
  };
  for (const auto& c : Cases()) {
    for (const Stage& stage : stages) {
      const std::string name = std::string(stage.name) + "/" + c->form + "/" +
                               std::to_string(c->jobs);
      benchmark::RegisterBenchmark(name.c_str(), stage.run, c.get())
          ->Unit(benchmark::kMicrosecond);
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Cases().clear();
  return 0;
}
