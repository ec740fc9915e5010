// The last start and the last end of each job, kept in a state file beside
// the lock so that the tools can say when a job last ran and how it ended.
// Written only when jobs start, end or are missed: the records that changed
// are appended as one checked batch, and the file is written whole (and
// pruned) only once the batches outgrow the records written whole.
#ifndef SCHEDULEHELPER_JOB_RECORDS_H_
#define SCHEDULEHELPER_JOB_RECORDS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace sh {

class Env;

constexpr char kJobRecordsFileName[] = "ScheduleHelper.state";
// A state file larger than this is not read.
constexpr uint64_t kMaxJobRecordsBytes = 32 << 20;
// The records written whole are kept below this by dropping the ones idle
// longest; the batches after them never outgrow them (or kMinJobLogBytes),
// so our own file stays below kMaxJobRecordsBytes.
constexpr uint64_t kMaxCompactedJobRecordsBytes = 16 << 20;
constexpr uint64_t kMinJobLogBytes = 64 << 10;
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
  // The UTC minute (since the epoch) the last start was due for, when it
  // started late (a minute caught up).
  std::optional<int64_t> due_minute;
  // The last UTC minute the job was due in and did not start (a minute let
  // go or one no helper judged).
  std::optional<int64_t> missed_minute;

  // The later of the last start, the last end and the last missed minute;
  // 0 when none.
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

// The state file's text for `records`, written whole. Keys may hold any
// byte; they are written so that every key reads back the same.
std::string FormatJobRecords(const JobRecordSet& records);

// One record's line among them.
std::string FormatJobRecordLine(const std::string& key,
                                const JobRecord& record);

// One batch to append to such a text: the records of `keys` as `records`
// holds them (a key it does not hold is left out), written by
// `records.writer_pid`. Read back, each replaces the key's record.
std::string FormatJobRecordsBatch(const JobRecordSet& records,
                                  const std::vector<std::string>& keys);

// Where the parts of a state file end, as ParseJobRecords read them.
struct JobRecordsLayout {
  uint64_t compacted_bytes = 0;  // the records written whole
  uint64_t trusted_bytes = 0;    // and the whole batches after them
  size_t batches = 0;
  bool appendable = false;  // a text batches may be appended to
};

// Reads what FormatJobRecords wrote, and the batches appended to it (or a
// file of the first version). The records written whole, and every batch
// that checks out, must read: any other text is refused, with the first
// thing that does not read, and such a file is never trusted in part. A
// batch that does not check out (cut short, or its bytes not those it was
// written with) is a write torn by a crash: it and all after it are left
// out, and `layout` (may be null) says where the trusted text ends.
Result<JobRecordSet> ParseJobRecords(std::string_view text,
                                     JobRecordsLayout* layout = nullptr);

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
  // used, and replaced by the records this object holds. A torn batch at
  // its end is left out in silence, and the file is written whole at the
  // next save.
  void Load(const std::string& path);
  // Whether Load was called for `path` last.
  bool LoadedFrom(const std::string& path) const {
    return loaded_ && path == path_;
  }

  // Notes a start of `key` by process `pid` at `micros` (UTC); `due_minute`
  // is the UTC minute it was due for when that lies before the start's.
  void Started(std::string_view key, int64_t micros, long pid,
               std::optional<int64_t> due_minute = std::nullopt);
  // Notes the end of process `pid`, started for `key`: `wait_status` as
  // waitpid(2) gives it, `duration_micros` since its start.
  void Ended(std::string_view key, long pid, int64_t micros, int wait_status,
             int64_t duration_micros);

  // Notes that `key` was due at UTC minute `minute` and did not start.
  void Missed(std::string_view key, int64_t minute);

  // Writes the records that changed since the last write: appended as one
  // batch, or the file written whole when there is none of ours to append
  // to or the batches would outgrow what was written whole. Writing whole,
  // a key for which `in_schedule` (may be empty: keep all) says no is
  // dropped once it has been idle for kJobRecordKeepMicros at `now_micros`
  // (UTC). False when the write failed (logged once until one succeeds); the
  // records are kept to try again.
  bool Save(int64_t now_micros,
            const std::function<bool(std::string_view)>& in_schedule);

  const JobRecordSet& records() const { return records_; }
  bool dirty() const { return !changed_.empty() || rewrite_; }
  // The file's size as this object left it, and how much of it was written
  // whole (for tests and measurements).
  uint64_t file_bytes() const { return file_bytes_; }
  uint64_t compacted_bytes() const { return compacted_bytes_; }

 private:
  void Changed(const std::string& key) { changed_.insert(key); }
  bool Compact(int64_t now_micros,
               const std::function<bool(std::string_view)>& in_schedule);
  void Prune(int64_t now_micros,
             const std::function<bool(std::string_view)>& in_schedule);
  void WriteFailed(const std::string& error);

  Env* env_;
  std::string path_;
  bool loaded_ = false;
  bool write_failing_ = false;
  JobRecordSet records_;
  // Pids this object recorded as started and not yet ended.
  std::set<long> own_running_;
  // Keys whose records the file does not hold yet.
  std::set<std::string> changed_;
  // The file must be written whole before anything is appended: there is
  // none of ours, or it is not as this object left it.
  bool rewrite_ = false;
  bool appendable_ = false;
  uint64_t file_bytes_ = 0;
  uint64_t compacted_bytes_ = 0;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_JOB_RECORDS_H_
