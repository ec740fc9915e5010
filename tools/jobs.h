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

// What became of the schedule file: read, missing (nothing is scheduled),
// or unreadable (only the recorded results are shown).
enum class ScheduleState : uint8_t { kOk, kMissing, kUnreadable };

struct JobsReport {
  int64_t now_seconds = 0;   // the whole UTC minute LEFT counts from
  std::vector<JobRow> rows;  // by next minute, never-due ones last
  ScheduleState state = ScheduleState::kOk;
  std::string error;  // kUnreadable: why
  // The zone and week the times are in: the helper's, or this tool's.
  bool helper_zone = false;
  std::optional<std::string> tz;   // none: the system's zone file
  std::string zone_name;           // the TZ, or the system's zone's name
  std::string locale;              // "" when none is set
  std::optional<long> helper_pid;  // of the helper that holds the lock
};

// One row per job key of `schedule`, with the next minute a pass would
// start it from `start_seconds` (a whole UTC minute) on, and its record in
// `records` (may be null).
JobsReport BuildJobsReport(Env* env, const Schedule& schedule,
                           const JobRecordSet* records, int64_t now_seconds,
                           int64_t start_seconds);

// One row per job on record, by key, with no time and no next minute: what
// is known without a schedule.
JobsReport RecordedJobsReport(const JobRecordSet* records, int64_t now_seconds);

// "ok", "status S", "signal NAME", "running", "unknown" or "never".
std::string ResultText(const std::optional<JobRecord>& record);
// The same, or "missed HH:MM" (local) when the job was last due in a minute
// it did not start in, after its last start.
std::string ResultText(Env* env, const std::optional<JobRecord>& record);

// "now", "5min", "3h 5min", "2 days 3h" from `now_seconds` to `at_seconds`.
std::string LeftText(int64_t now_seconds, int64_t at_seconds);

// The table: NEXT, LEFT, LAST (for a late start, the minute it was due
// for), RESULT, KEY (quoted and escaped as in the log), with a header line;
// its columns are JobsColumns().
std::string JobsTable(Env* env, const JobsReport& report);

// One column of the table: its title and each row's cell. The last column
// is not padded.
struct JobsColumn {
  const char* title;
  std::string (*cell)(Env* env, const JobsReport& report, const JobRow& row);
};
const std::vector<JobsColumn>& JobsColumns();

// {"schema_version": 1, "state": ..., "jobs": [...], ...}, as
// schedule-inspect(1) describes.
nlohmann::ordered_json JobsJson(Env* env, const JobsReport& report);

struct JobsOptions {
  bool json = false;
};

// Prints the agenda in the running helper's zone; 0, 1 when no helper
// runs (the times are then this tool's), 2 when the schedule or the
// support folder cannot be read (the recorded results are shown all the
// same).
int RunJobs(const JobsOptions& options, Context& context);

Command JobsCommand();

}  // namespace sh::inspect

#endif  // TOOLS_JOBS_H_
