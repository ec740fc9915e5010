// The last start and the last end of each job, kept in a small state file
// beside the lock so that the tools can say when a job last ran and how it
// ended. Written only when jobs start or end, replaced whole each time.
#ifndef SCHEDULEHELPER_JOB_RECORDS_H_
#define SCHEDULEHELPER_JOB_RECORDS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace sh {

class Env;

constexpr char kJobRecordsFileName[] = "ScheduleHelper.state";
// A state file larger than this is not read (and our own is kept below it
// by dropping the records that were idle longest).
constexpr uint64_t kMaxJobRecordsBytes = 16 << 20;
// A key no longer in the schedule keeps its record this long after its last
// start or end.
constexpr int64_t kJobRecordKeepMicros = 7 * 24 * 3600 * 1000000LL;

// "<support_folder>/ScheduleHelper.state", beside the lock; "" when
// `support_folder` is not an absolute path.
std::string JobRecordsPath(const std::string& support_folder);

// How a job's last start stands.
enum class JobRunState : uint8_t {
  kEnded,    // no start, or the last start's end is recorded
  kRunning,  // started by the helper that wrote the records, not ended yet
  kUnknown,  // started by an earlier helper, whose end nobody saw
};

struct JobEnd {
  int64_t micros = 0;  // UTC, since the epoch
  long pid = 0;
  // Exactly one of the two: the exit status, or the signal that ended it.
  std::optional<int> exit_status;
  std::optional<int> signal;
  int64_t duration_micros = 0;
  bool operator==(const JobEnd&) const = default;
};

struct JobRecord {
  std::optional<int64_t> start_micros;  // the last start, UTC
  long start_pid = 0;                   // 0 when not known
  JobRunState state = JobRunState::kEnded;
  std::optional<JobEnd> end;  // the last end, of that start or an earlier one

  // The later of the last start and the last end; 0 when neither.
  int64_t LastActivity() const;
  bool operator==(const JobRecord&) const = default;
};

// Every record by key, and the pid of the helper that wrote them (0 when
// not known).
struct JobRecordSet {
  long writer_pid = 0;
  std::map<std::string, JobRecord> jobs;
  bool operator==(const JobRecordSet&) const = default;
};

// The state file's text for `records`. Keys may hold any byte; they are
// written so that every key reads back the same.
std::string FormatJobRecords(const JobRecordSet& records);

// Reads what FormatJobRecords wrote. Refused, with the first thing that
// does not read, for any other text: such a file is never trusted in part.
Result<JobRecordSet> ParseJobRecords(std::string_view text);

// Reads the records at `path` for a tool: nullopt when there is no file; a
// refusal when it cannot be read or does not read. A record still
// "running" is reported as unknown unless `writer_alive` says that the
// helper which wrote it still runs.
Result<std::optional<JobRecordSet>> ReadJobRecords(
    Env* env, const std::string& path,
    const std::function<bool(long writer_pid)>& writer_alive);

// The helper's records: kept in memory, written to the state file when a
// pass calls Save after jobs started or ended. Failures are logged through
// the Env, each once until things work again; none is fatal.
class JobRecords {
 public:
  // `env` is not owned and must outlive the records. `writer_pid` is the
  // helper's own pid, written with the records so that a tool can tell
  // whether their writer still runs.
  JobRecords(Env* env, long writer_pid) : env_(env) {
    records_.writer_pid = writer_pid;
  }

  // Takes the records of the file at `path` (none when it is missing). A
  // start recorded there that did not come from this object and has no end
  // becomes unknown: its helper is gone. A file that cannot be trusted (it
  // does not read, is too large, is not a regular file) is logged, never
  // used, and replaced by the records this object holds.
  void Load(const std::string& path);
  // Whether Load was called for `path` last.
  bool LoadedFrom(const std::string& path) const {
    return loaded_ && path == path_;
  }

  // Notes a start of `key` by process `pid` at `micros` (UTC).
  void Started(std::string_view key, int64_t micros, long pid);
  // Notes the end of process `pid`, started for `key`: `wait_status` as
  // waitpid(2) gives it, `duration_micros` since its start.
  void Ended(std::string_view key, long pid, int64_t micros, int wait_status,
             int64_t duration_micros);

  // Writes the records when something changed since the last write. A key
  // for which `in_schedule` (may be empty: keep all) says no is dropped once
  // it has been idle for kJobRecordKeepMicros at `now_micros` (UTC). False when
  // the write failed (logged once until one succeeds); the records are kept to
  // try again.
  bool Save(int64_t now_micros,
            const std::function<bool(std::string_view)>& in_schedule);

  const JobRecordSet& records() const { return records_; }
  bool dirty() const { return dirty_; }

 private:
  void Prune(int64_t now_micros,
             const std::function<bool(std::string_view)>& in_schedule);

  Env* env_;
  std::string path_;
  bool loaded_ = false;
  bool dirty_ = false;
  bool write_failing_ = false;
  JobRecordSet records_;
  // Pids this object recorded as started and not yet ended.
  std::set<long> own_running_;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_JOB_RECORDS_H_
