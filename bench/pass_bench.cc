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
#include "platform/plist.h"
#include "schedule/schedule_file.h"
#include "schedule/snapshot.h"
#include "schedule/time_spec.h"
#if __has_include("platform/plist_guard.h")
#include "platform/plist_guard.h"
#define SH_BENCH_HAVE_GUARD 1
#endif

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
    c->env->ReadFile(c->path, kMaxScheduleFileBytes, &bytes, &info, nullptr);
    benchmark::DoNotOptimize(bytes.data());
  }
  SetCounters(state, *c);
}

#ifdef SH_BENCH_HAVE_GUARD
void Guard(benchmark::State& state, Case* c) {
  if (!Plist::Parse(c->bytes)) return ReportRefused(state, *c);
  for (auto _ : state) {
    std::string rewritten;
    auto input = GuardPlistBytes(c->bytes, &rewritten, nullptr);
    benchmark::DoNotOptimize(input);
  }
  SetCounters(state, *c);
}
#endif

// Our parse: checks, libplist and the free at the end of the pass.
void Parse(benchmark::State& state, Case* c) {
  if (!Plist::Parse(c->bytes)) return ReportRefused(state, *c);
  for (auto _ : state) {
    std::unique_ptr<Plist> plist = Plist::Parse(c->bytes);
    benchmark::DoNotOptimize(plist.get());
  }
  SetCounters(state, *c);
}

// Visiting every job and fetching its `time`, judging nothing.
void Walk(benchmark::State& state, Case* c) {
  std::unique_ptr<Plist> plist = Plist::Parse(c->bytes);
  if (!plist) return ReportRefused(state, *c);
  for (auto _ : state) {
    size_t with_time = 0;
    plist->root().Find("Jobs").ForEach([&](std::string_view, PlistNode job) {
      with_time += JobTimeSpec(job).has_value();
    });
    benchmark::DoNotOptimize(with_time);
  }
  SetCounters(state, *c);
}

// The pass's loop as it stands: walk, judge, hand due jobs to the launcher.
void WalkJudge(benchmark::State& state, Case* c) {
  std::unique_ptr<Plist> plist = Plist::Parse(c->bytes);
  if (!plist) return ReportRefused(state, *c);
  const ScheduleSnapshot snapshot = TakeScheduleSnapshot(c->env.get());
  for (auto _ : state) {
    c->env->launches.clear();
    const PlistNode root = plist->root();
    root.Find("Jobs").ForEach([&](std::string_view key, PlistNode job) {
      if (IsJobDue(JobTimeSpec(job), snapshot)) {
        LaunchJob(c->env.get(), key, job, root, kType);
      }
    });
  }
  state.counters["due"] = static_cast<double>(c->env->launches.size());
  SetCounters(state, *c);
}

// SHAppDelegate::loadSchedule, start to armed timer.
void Pass(benchmark::State& state, Case* c) {
  if (!Plist::Parse(c->bytes)) return ReportRefused(state, *c);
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

// The same pass with the freed schedule kept by the allocator: what giving
// the memory back (and faulting it in again next pass) costs.
void PassKeepMemory(benchmark::State& state, Case* c) {
  c->env->keep_memory = true;
  Pass(state, c);
  c->env->keep_memory = false;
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
    printf("\nWhole pass against the bare libplist parse (CPU time)\n");
    printf("%-7s %7s %10s %10s %7s %12s %7s\n", "form", "jobs", "parse ms",
           "pass ms", "ratio", "kept-mem ms", "ratio");
    for (const char* form : kForms) {
      for (int jobs : kJobCounts) {
        double bare = get("BareParse", form, jobs);
        double pass = get("Pass", form, jobs);
        double kept = get("PassKeepMemory", form, jobs);
        if (bare < 0) continue;
        if (pass < 0 || kept < 0) {
          printf("%-7s %7d %10.3f %10s\n", form, jobs, bare / 1e6, "refused");
        } else {
          printf("%-7s %7d %10.3f %10.3f %7.2f %12.3f %7.2f\n", form, jobs,
                 bare / 1e6, pass / 1e6, pass / bare, kept / 1e6, kept / bare);
        }
      }
    }
    printf(
        "\nGrowth: time per job at N jobs over time per job at 1,000 "
        "(1.00 = linear)\n");
    printf("%-7s %-14s %9s %9s %9s\n", "form", "stage", "ns/job@1k", "x@10k",
           "x@100k");
    const char* stages[] = {"BareParse", "Read",      "Guard", "Parse",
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
          sh::CorvadaApplicationSupportFolder(c->env.get(), kType);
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
#ifdef SH_BENCH_HAVE_GUARD
      {"Guard", Guard},
#endif
      {"Parse", Parse},
      {"Walk", Walk},
      {"WalkJudge", WalkJudge},
      {"Pass", Pass},
      {"PassKeepMemory", PassKeepMemory},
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
