// schedule-inspect jobs: the agenda of the helper's schedule, one row per
// job with its next minute and how its last start went, as
// `systemctl list-timers` shows timers.
#ifndef TOOLS_JOBS_H_
#define TOOLS_JOBS_H_

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "common.h"
#include "edition/edition.h"
#include "job_records.h"
#include "platform/env.h"
#include "platform/result.h"
#include "schedule/schedule_reader.h"

namespace sh::inspect {

// The version of the document JobsJson writes.
constexpr int kJobsSchemaVersion = 1;

// The schedule the helper reads from `support_folder`: nullopt when there
// is no file (nothing is scheduled); refused when the helper would not take
// it (with the helper's own reason where it logs one).
Result<std::optional<Schedule>> LoadHelperSchedule(
    Env* env, const std::string& support_folder);

// The time of job `key` in `schedule` (the last entry of a key, as the
// pass sees it): nullopt when no job has that key; an inner nullopt when
// the job has no time text.
std::optional<std::optional<std::string>> JobTimeOf(const Schedule& schedule,
                                                    std::string_view key);

struct JobRow {
  std::string key;
  std::optional<std::string> time;
  std::optional<LocalTime> next;  // none within eight years: never
  int64_t next_seconds = 0;       // UTC, when `next` is set
  std::optional<JobRecord> last;  // none: never started on record
};

struct JobsReport {
  int64_t now_seconds = 0;   // the whole UTC minute LEFT counts from
  std::vector<JobRow> rows;  // by next minute, never-due ones last
};

// One row per job key of `schedule`, with the next minute a pass would
// start it from `start_seconds` (a whole UTC minute) on, and its record in
// `records` (may be null).
JobsReport BuildJobsReport(Env* env, const Schedule& schedule,
                           const JobRecordSet* records, int64_t now_seconds,
                           int64_t start_seconds);

// "ok", "status S", "signal NAME", "running", "unknown" or "never".
std::string ResultText(const std::optional<JobRecord>& record);
// The same, or "missed HH:MM" (local) when the job was last due in a minute
// it did not start in, after its last start.
std::string ResultText(Env* env, const std::optional<JobRecord>& record);

// "now", "5min", "3h 5min", "2 days 3h" from `now_seconds` to `at_seconds`.
std::string LeftText(int64_t now_seconds, int64_t at_seconds);

// The table: NEXT, LEFT, LAST (for a late start, the minute it was due
// for), RESULT, KEY (quoted and escaped as in the log), with a header line.
std::string JobsTable(Env* env, const JobsReport& report);

// {"schema_version": 1, "jobs": [...]}, as schedule-inspect(1) describes.
nlohmann::ordered_json JobsJson(Env* env, const JobsReport& report);

struct JobsOptions {
  bool json = false;
};

// Prints the agenda; 0, or 2 when the schedule or the support folder
// cannot be read.
int RunJobs(const JobsOptions& options, Context& context);

Command JobsCommand();

}  // namespace sh::inspect

#endif  // TOOLS_JOBS_H_
