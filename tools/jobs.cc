#include "jobs.h"

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <map>
#include <utility>

#include "check.h"
#include "edition/support_folders.h"
#include "next.h"
#include "platform/instance_lock.h"
#include "platform/log.h"
#include "platform/minutes.h"
#include "platform/processes.h"
#include "schedule/minute_rules.h"
#include "schedule/schedule_file.h"

namespace sh::inspect {
namespace {

using json = nlohmann::ordered_json;

// The result of the last start, when it has ended.
const JobEnd* EndOfLastStart(const std::optional<JobRecord>& record) {
  if (!record || !record->start_micros || !record->end ||
      record->state != JobRunState::kEnded) {
    return nullptr;
  }
  return &*record->end;
}

std::string LocalText(Env* env, int64_t micros) {
  return FormatLocalTime(env->ToLocalTime(micros));
}

// The last minute the job was missed in, when after its last start.
std::optional<int64_t> MissedSinceStart(
    const std::optional<JobRecord>& record) {
  if (!record || !record->missed_minute) return std::nullopt;
  const int64_t missed = StartOfUtcMinute(*record->missed_minute);
  if (record->start_micros && *record->start_micros >= missed) {
    return std::nullopt;
  }
  return missed;
}

// What LAST shows: the minute a late start was due for, else the start.
int64_t LastShown(const JobRecord& record) {
  return record.due_minute ? StartOfUtcMinute(*record.due_minute)
                           : *record.start_micros;
}

// Whether the helper that wrote the records is the one holding the lock.
bool WriterRuns(const std::string& support_folder, long writer_pid) {
  bool held = false;
  const Result<InstanceLockRecord> lock =
      ReadInstanceLock(InstanceLockPath(support_folder), &held);
  return held && lock && writer_pid > 0 && lock->pid == writer_pid;
}

void AddJobsOptions(CLI::App* sub, JobsOptions* options, SharedOptions*) {
  sub->add_flag("--json", options->json,
                "Print a JSON document instead of the table");
}

}  // namespace

Result<std::optional<Schedule>> LoadHelperSchedule(
    Env* env, const std::string& support_folder) {
  const std::string path = ScheduleFilePath(support_folder);
  const ScheduleLoad load = LoadSchedule(env, path, {});
  switch (load.state) {
    case ScheduleLoad::State::kSchedule:
      return std::optional<Schedule>(*load.schedule);
    case ScheduleLoad::State::kMissing:
      return std::optional<Schedule>();
    case ScheduleLoad::State::kRefused:
      break;
  }
  if (IsRefusal(load.failure.code)) {
    return Failure{"error in schedule file " + QuoteForLog(path) + ": " +
                   load.reason()};
  }
  return Failure{"cannot read " + Quoted(path) +
                 " as a schedule: " + load.reason()};
}

std::optional<std::optional<std::string>> JobTimeOf(const Schedule& schedule,
                                                    std::string_view key) {
  const std::vector<Job>& jobs = schedule.jobs();
  for (size_t i = jobs.size(); i-- > 0;) {
    if (schedule.Key(jobs[i]) != key) continue;
    const std::optional<std::string_view> time = schedule.TimeSpec(jobs[i]);
    return time ? std::optional<std::string>(std::string(*time))
                : std::optional<std::string>();
  }
  return std::nullopt;
}

JobsReport BuildJobsReport(Env* env, const Schedule& schedule,
                           const JobRecordSet* records, int64_t now_seconds,
                           int64_t start_seconds) {
  JobsReport report;
  report.now_seconds = now_seconds;
  // The last entry of a key counts, as in the pass; rows keep the order of
  // first appearance until sorted.
  std::map<std::string_view, size_t> row_of;
  for (const Job& job : schedule.jobs()) {
    const std::string_view key = schedule.Key(job);
    auto [it, added] = row_of.emplace(key, report.rows.size());
    if (added) report.rows.emplace_back().key = std::string(key);
    JobRow& row = report.rows[it->second];
    const std::optional<std::string_view> time = schedule.TimeSpec(job);
    row.time =
        time ? std::optional<std::string>(std::string(*time)) : std::nullopt;
  }
  for (JobRow& row : report.rows) {
    const std::vector<LocalTime> next =
        NextDue(env, row.time, start_seconds, 1);
    if (!next.empty()) {
      row.next = next[0];
      row.next_seconds = UtcSecondsOf(next[0]);
    }
    if (records != nullptr) {
      auto it = records->jobs.find(row.key);
      if (it != records->jobs.end()) row.last = it->second;
    }
  }
  std::stable_sort(report.rows.begin(), report.rows.end(),
                   [](const JobRow& a, const JobRow& b) {
                     if (a.next.has_value() != b.next.has_value()) {
                       return a.next.has_value();
                     }
                     return a.next && a.next_seconds < b.next_seconds;
                   });
  return report;
}

std::string ResultText(const std::optional<JobRecord>& record) {
  if (!record || !record->start_micros) return "never";
  if (record->state == JobRunState::kRunning) return "running";
  const JobEnd* end = EndOfLastStart(record);
  if (record->state == JobRunState::kUnknown || end == nullptr) {
    return "unknown";
  }
  if (end->signal) return "signal " + SignalName(*end->signal);
  if (end->exit_status.value_or(0) == 0) return "ok";
  return "status " + std::to_string(*end->exit_status);
}

std::string ResultText(Env* env, const std::optional<JobRecord>& record) {
  const std::optional<int64_t> missed = MissedSinceStart(record);
  if (!missed) return ResultText(record);
  const LocalTime local = env->ToLocalTime(*missed);
  char text[32];
  snprintf(text, sizeof text, "missed %02d:%02d", local.hour, local.minute);
  return text;
}

std::string LeftText(int64_t now_seconds, int64_t at_seconds) {
  int64_t minutes = std::max<int64_t>(0, at_seconds - now_seconds) / 60;
  if (minutes == 0) return "now";
  const int64_t days = minutes / (24 * 60);
  const int64_t hours = minutes / 60 % 24;
  minutes %= 60;
  std::string text;
  auto add = [&](const std::string& part) {
    text += (text.empty() ? "" : " ") + part;
  };
  if (days) add(std::to_string(days) + (days == 1 ? " day" : " days"));
  if (hours) add(std::to_string(hours) + "h");
  // Past a day the minutes say little.
  if (minutes && !days) add(std::to_string(minutes) + "min");
  return text;
}

std::string JobsTable(Env* env, const JobsReport& report) {
  std::vector<std::array<std::string, 5>> lines;
  lines.push_back({"NEXT", "LEFT", "LAST", "RESULT", "KEY"});
  for (const JobRow& row : report.rows) {
    const bool started = row.last && row.last->start_micros;
    lines.push_back(
        {row.next ? FormatLocalTime(*row.next) : "-",
         row.next ? LeftText(report.now_seconds, row.next_seconds) : "-",
         started ? LocalText(env, LastShown(*row.last)) : "-",
         ResultText(env, row.last), QuoteForLog(row.key)});
  }
  std::array<size_t, 4> width{};
  for (const auto& line : lines) {
    for (size_t c = 0; c < width.size(); ++c) {
      width[c] = std::max(width[c], line[c].size());
    }
  }
  std::string out;
  for (const auto& line : lines) {
    for (size_t c = 0; c < width.size(); ++c) {
      out += line[c] + std::string(width[c] - line[c].size() + 2, ' ');
    }
    out += line[4] + "\n";
  }
  return out;
}

json JobsJson(Env* env, const JobsReport& report) {
  json jobs = json::array();
  for (const JobRow& row : report.rows) {
    const bool started = row.last && row.last->start_micros;
    const JobEnd* end = EndOfLastStart(row.last);
    json entry;
    entry["key"] = row.key;
    entry["time"] = row.time ? json(*row.time) : json();
    entry["next"] = row.next ? json(IsoTime(*row.next)) : json();
    entry["last_start"] =
        started ? json(IsoTime(env->ToLocalTime(*row.last->start_micros)))
                : json();
    entry["last_pid"] =
        started && row.last->start_pid > 0 ? json(row.last->start_pid) : json();
    entry["last_exit_status"] =
        end && end->exit_status ? json(*end->exit_status) : json();
    entry["last_signal"] =
        end && end->signal ? json(SignalName(*end->signal)) : json();
    entry["running"] = row.last && row.last->state == JobRunState::kRunning;
    entry["last_result"] = ResultText(env, row.last);
    entry["last_due"] =
        started && row.last->due_minute
            ? json(IsoTime(env->ToLocalTime(LastShown(*row.last))))
            : json();
    entry["last_missed"] =
        row.last && row.last->missed_minute
            ? json(IsoTime(
                  env->ToLocalTime(StartOfUtcMinute(*row.last->missed_minute))))
            : json();
    jobs.push_back(std::move(entry));
  }
  json document;
  document["schema_version"] = kJobsSchemaVersion;
  document["jobs"] = std::move(jobs);
  return document;
}

int RunJobs(const JobsOptions& options, Context& context) {
  Env* env = context.env;
  const Result<std::string> folder = SupportFolderOrFailure(env, context.type);
  if (!folder) {
    std::cerr << kTool << ": " << folder.error() << "\n";
    return 2;
  }
  const std::string& support = *folder;
  Result<std::optional<Schedule>> schedule = LoadHelperSchedule(env, support);
  if (!schedule) {
    std::cerr << kTool << ": " << schedule.error() << "\n";
    return 2;
  }
  const std::string records_path = JobRecordsPath(support);
  auto records = ReadJobRecords(env, records_path, [&](long writer) {
    return WriterRuns(support, writer);
  });
  if (!records) {
    // The helper replaces such a file; until then every job reads "never".
    std::cerr << kTool << ": warning: cannot use " << Quoted(records_path)
              << ": " << records.error() << "\n";
  }
  // A minute the helper judged already starts nothing more: the next one
  // is after it, unless the record lies so far ahead that the helper takes
  // the clock as reset.
  int64_t start = context.now;
  bool held = false;
  const Result<InstanceLockRecord> lock =
      ReadInstanceLock(InstanceLockPath(support), &held);
  const int64_t now_minute = context.now / 60 - (context.now % 60 < 0);
  if (lock && lock->last_judged_minute &&
      *lock->last_judged_minute >= now_minute &&
      *lock->last_judged_minute - now_minute <= kMaxStepBackMinutes) {
    start = (*lock->last_judged_minute + 1) * 60;
  }
  JobsReport report;
  report.now_seconds = context.now;
  if (*schedule) {
    report = BuildJobsReport(env, **schedule,
                             records && *records ? &**records : nullptr,
                             context.now, start);
  }
  if (options.json) {
    std::cout << JobsJson(env, report)
                     .dump(2, ' ', false,
                           nlohmann::json::error_handler_t::replace)
              << "\n";
  } else if (!*schedule) {
    std::cout << "no schedule file: nothing is scheduled\n";
  } else {
    std::cout << JobsTable(env, report);
  }
  return 0;
}

Command JobsCommand() {
  return MakeCommand<JobsOptions>(
      "jobs",
      "List the jobs of the helper's schedule by their next minute, with "
      "when each last started and how that ended",
      AddJobsOptions, RunJobs);
}

}  // namespace sh::inspect
