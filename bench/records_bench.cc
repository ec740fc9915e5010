// The state file of job records: what one pass that starts a job costs as
// the keys on record grow, against writing the whole file at every change
// (the helper's way before the file became a log); the bytes a day of one
// job a minute among 1,000 others writes both ways; and naming the jobs of
// a day no helper judged, against a pass over a changed file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SHAppDelegate.h"
#include "bench_support.h"
#include "edition/support_folders.h"
#include "job_records.h"
#include "missed_jobs.h"
#include "platform/env_wrapper.h"
#include "platform/minutes.h"
#include "platform/posix_env.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_reader.h"

namespace sh::bench {
namespace {

constexpr ServerType kType = 1;
constexpr int64_t kMinute = kMicrosPerMinute;
const int kKeyCounts[] = {100, 1000, 10000, 100000};
const int kJobCounts[] = {1000, 10000, 100000};

// Counts what goes to the disk, by kind of write.
class CountingEnv : public EnvWrapper {
 public:
  explicit CountingEnv(Env* target) : EnvWrapper(target) {}
  sh::Status AppendToFile(const std::string& path, uint64_t expected_size,
                          std::string_view bytes) override {
    appended += bytes.size();
    return EnvWrapper::AppendToFile(path, expected_size, bytes);
  }
  sh::Status ReplacePrivateFile(const std::string& path,
                                std::string_view bytes) override {
    replaced += bytes.size();
    ++replaces;
    return EnvWrapper::ReplacePrivateFile(path, bytes);
  }
  uint64_t appended = 0, replaced = 0;
  int replaces = 0;
};

// "job number 000042": keys of one length, whatever their number.
std::string KeyNumber(int i) {
  std::string digits = std::to_string(i);
  return "job number " + std::string(6 - digits.size(), '0') + digits;
}

// `keys` records, each started and ended a day ago, on file.
void FillRecords(JobRecords* records, int keys, int64_t now) {
  for (int i = 0; i < keys; ++i) {
    records->Started(KeyNumber(i), now - 1440 * kMinute, 100 + i);
    records->Ended(KeyNumber(i), 100 + i, now - 1439 * kMinute, 0, 1);
  }
  records->Save(now, nullptr);
}

const auto kKeepAll = [](std::string_view) { return true; };

// A pass that starts one job: its start recorded and saved.
void StartOnePass(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  ScratchDir dir;
  PosixEnv posix;
  CountingEnv env(&posix);
  JobRecords records(&env, 4242);
  records.Load(dir.At(kJobRecordsFileName));
  int64_t now = BenchInstantMicros();
  FillRecords(&records, keys, now);
  env.appended = env.replaced = 0;
  env.replaces = 0;
  long pid = 1000;
  for (auto _ : state) {
    now += kMinute;
    records.Started(KeyNumber(7), now, ++pid);
    records.Save(now, kKeepAll);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bytes/pass"] =
      static_cast<double>(env.appended + env.replaced) / n;
  state.counters["whole"] = env.replaces;
  state.counters["file_kB"] = static_cast<double>(records.file_bytes()) / 1e3;
}

// The same pass as the helper wrote it before: every record's line sized
// (the bound on the file), the whole text formatted, a new file renamed
// over the old one.
void StartOnePassWholeFile(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  ScratchDir dir;
  PosixEnv env;
  const std::string path = dir.At(kJobRecordsFileName);
  JobRecords records(&env, 4242);
  records.Load(dir.At("unused"));
  int64_t now = BenchInstantMicros();
  FillRecords(&records, keys, now);
  long pid = 1000;
  uint64_t written = 0;
  for (auto _ : state) {
    now += kMinute;
    records.Started(KeyNumber(7), now, ++pid);
    uint64_t bytes = 0;
    for (const auto& [key, record] : records.records().jobs) {
      bytes += FormatJobRecordLine(key, record).size();
    }
    benchmark::DoNotOptimize(bytes);
    const std::string text = FormatJobRecords(records.records());
    (void)env.ReplacePrivateFile(path, text);
    written += text.size();
  }
  state.counters["bytes/pass"] =
      static_cast<double>(written) / static_cast<double>(state.iterations());
}

// One day of a job started every minute and ended within it, among 1,000
// others on record: bytes written, against the whole file at every save.
void PrintDayOfBytes() {
  ScratchDir dir;
  PosixEnv posix;
  CountingEnv env(&posix);
  JobRecords records(&env, 4242);
  records.Load(dir.At(kJobRecordsFileName));
  int64_t now = BenchInstantMicros();
  FillRecords(&records, 1000, now);
  env.appended = env.replaced = 0;
  env.replaces = 0;
  uint64_t whole = 0;
  int saves = 0;
  for (int minute = 0; minute < 1440; ++minute, now += kMinute) {
    records.Started("every minute", now, 5000 + minute);
    records.Save(now, kKeepAll);
    whole += FormatJobRecords(records.records()).size();
    records.Ended("every minute", 5000 + minute, now + 400000, 0, 400000);
    records.Save(now + 1000000, nullptr);
    whole += FormatJobRecords(records.records()).size();
    saves += 2;
  }
  const uint64_t written = env.appended + env.replaced;
  printf(
      "\nA day of one job a minute among 1,000 others on record (%d saves):\n"
      "  whole file at every save: %llu bytes\n"
      "  appended batches:         %llu bytes, of which %llu in %d files "
      "written whole\n"
      "  ratio: 1/%.0f\n",
      saves, static_cast<unsigned long long>(whole),
      static_cast<unsigned long long>(written),
      static_cast<unsigned long long>(env.replaced), env.replaces,
      static_cast<double>(whole) / static_cast<double>(written));
}

// A generated schedule of `jobs` jobs in a staged home.
struct ScheduleCase {
  int jobs = 0;
  std::unique_ptr<BenchEnv> env;
  std::shared_ptr<const Schedule> schedule;
};

std::map<int, std::unique_ptr<ScheduleCase>>& ScheduleCases() {
  static auto* cases = new std::map<int, std::unique_ptr<ScheduleCase>>;
  return *cases;
}

// SHAppDelegate::loadSchedule of a fresh delegate: the file read afresh.
void Pass(benchmark::State& state) {
  ScheduleCase& c = *ScheduleCases().at(static_cast<int>(state.range(0)));
  NoteRunLoop loop(c.env.get());
  for (auto _ : state) {
    SHAppDelegate delegate(c.env.get(), &loop);
    c.env->launches.clear();
    delegate.loadSchedule();
  }
}

// What a start after a day's gap adds to its pass: the jobs due in the
// day judged, named, and each recorded as missed.
void MissedDay(benchmark::State& state) {
  ScheduleCase& c = *ScheduleCases().at(static_cast<int>(state.range(0)));
  const int64_t now = UtcMinuteOf(c.env->now_micros);
  size_t missed = 0;
  for (auto _ : state) {
    JobRecords records(c.env.get(), 1);
    const std::vector<MissedJob> jobs =
        MissedJobs(c.env.get(), *c.schedule, now - 1440, now - 1);
    const std::string line = NameMissedJobs(*c.schedule, jobs);
    benchmark::DoNotOptimize(line.data());
    for (const MissedJob& job : jobs) {
      records.Missed(c.schedule->Key(c.schedule->jobs()[job.job]),
                     job.last_minute);
    }
    missed = jobs.size();
  }
  state.counters["missed"] = static_cast<double>(missed);
  state.counters["times"] =
      static_cast<double>(c.schedule->compiled_times().size());
}

}  // namespace
}  // namespace sh::bench

int main(int argc, char** argv) {
  using namespace sh::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  ScratchDir scratch;
  for (int jobs : kJobCounts) {
    auto c = std::make_unique<ScheduleCase>();
    c->jobs = jobs;
    c->env = std::make_unique<BenchEnv>(scratch.path() + "/s" +
                                        std::to_string(jobs));
    const std::string folder =
        sh::CorvadaApplicationSupportFolder(c->env.get(), kType).value_or("");
    const std::string path = sh::ScheduleFilePath(folder);
    WriteSchedule(path, jobs, "binary");
    sh::ScheduleRead read = sh::ReadSchedule(ReadWholeFile(path));
    if (!read.schedule) {
      fprintf(stderr, "bench: the generated schedule does not read\n");
      return 2;
    }
    c->schedule =
        std::make_shared<const sh::Schedule>(std::move(*read.schedule));
    ScheduleCases()[jobs] = std::move(c);
  }
  for (int keys : kKeyCounts) {
    benchmark::RegisterBenchmark("StartOnePass", StartOnePass)
        ->Arg(keys)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("StartOnePassWholeFile", StartOnePassWholeFile)
        ->Arg(keys)
        ->Unit(benchmark::kMicrosecond);
  }
  for (int jobs : kJobCounts) {
    benchmark::RegisterBenchmark("Pass", Pass)
        ->Arg(jobs)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("MissedDay", MissedDay)
        ->Arg(jobs)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintDayOfBytes();
  benchmark::Shutdown();
  ScheduleCases().clear();
  return 0;
}
