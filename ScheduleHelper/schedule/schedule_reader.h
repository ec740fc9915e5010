// The schedule file's bytes → the few things the helper takes from them: the
// jobs in file order (key, time, arguments) and the launch environment.
// Nothing else of the file is kept, and nothing of it is built as a tree.
//
// Binary property lists are read straight from the bytes; XML ones through
// expat. Both readers are bounded by construction: every length, reference
// and nesting level is checked where it is met, nothing recurses, and a
// value shared by many references is read once.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_READER_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_READER_H_

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace sh {

// Limits of the reader. A file beyond one of them is refused, and the pass
// says so (unlike a file that is simply no property list).
// The whole file is held in memory during a pass; 64 MiB is some 600,000
// jobs, far above any real schedule.
inline constexpr uint64_t kMaxScheduleBytes = 64ull << 20;
// Offsets into the file and object numbers are kept in 31 bits.
static_assert(kMaxScheduleBytes < (1ull << 31));
// A schedule needs four levels (root, Jobs, job, command).
inline constexpr int kMaxScheduleDepth = 512;
// Values met in the file (XML elements, binary objects reached), each
// counted once however often it is referenced.
inline constexpr uint64_t kMaxScheduleValues = 8000000;

class Schedule;

// What a job's `time` entry is.
enum class JobTime : uint8_t {
  kString,      // `time` holds the time text
  kAbsent,      // the entry has no `time`
  kNotString,   // `time` is of another kind
  kNotJobEntry  // the job entry itself is not a dictionary
};

// Why a job's `command` cannot be passed on, if it cannot.
enum class CommandProblem : uint8_t {
  kNone,
  kMissing,      // "no command"
  kNotArray,     // "command is not an array of strings"
  kItemNotText,  // "command item N is not a string"
  kItemHasNul,   // "command item N holds a NUL byte"
};

// One entry of the job table. Its texts live in the Schedule; ask the
// Schedule about its command (Problem, Arguments, CommandReason).
struct ScheduleJob {
  uint32_t key_at = 0, key_size = 0;
  uint32_t time_at = 0, time_size = 0;
  // A command read with the file (XML): its first argument and the number
  // of arguments, or N of its problem. A deferred one (binary): `command_at`
  // is its object, read only when asked, most jobs never being due.
  uint32_t command_at = 0, command_size = 0;
  JobTime time = JobTime::kAbsent;
  CommandProblem read_problem = CommandProblem::kMissing;  // read commands
  bool command_deferred = false;
};

// The environment of a job: the entries ("NAME=value") that replace the
// helper's, or nullopt when the job inherits the helper's.
using JobEnvironment = std::optional<std::vector<std::string>>;

class Schedule {
 public:
  // What `Jobs` (or `oci`) at the root is.
  enum class Table : uint8_t { kAbsent, kWrongKind, kDictionary };

  const std::vector<ScheduleJob>& jobs() const { return jobs_; }
  Table jobs_table() const { return jobs_table_; }

  std::string_view Key(const ScheduleJob& job) const {
    return Text(job.key_at, job.key_size);
  }
  // The job's `time` text; nullopt (never due) unless it is a string.
  std::optional<std::string_view> TimeSpec(const ScheduleJob& job) const {
    if (job.time != JobTime::kString) return std::nullopt;
    return Text(job.time_at, job.time_size);
  }
  // Whether the job's command can be passed on, and why not; the arguments
  // of one that can (none otherwise), and the reason (as the launcher logs
  // it) of one that cannot. A binary file's commands are read here, from
  // objects the read has already checked, so each call costs the command's
  // size.
  CommandProblem Problem(const ScheduleJob& job) const;
  std::vector<std::string> Arguments(const ScheduleJob& job) const;
  std::string CommandReason(const ScheduleJob& job) const;

  // The environment as NAME=value entries; nullopt when the schedule has no
  // `oci` (jobs inherit the helper's). A failure says why its `oci` cannot
  // be used (no job starts).
  Result<JobEnvironment> Environment() const;

 private:
  friend class ScheduleBuilder;
  friend class ScheduleCache;  // keeps all but `bytes_` between passes
  struct Span {
    uint32_t at, size;
  };
  // Where a binary file's objects are: enough to find and decode one.
  struct BinaryLayout {
    uint64_t table_offset = 0;
    uint8_t offset_size = 0;
    uint8_t ref_size = 0;
  };
  // Reads the command of `job`: its problem, N of it in `item`, and the
  // arguments into `arguments` when it has none (and `arguments` is given).
  CommandProblem ReadCommand(const ScheduleJob& job,
                             std::vector<std::string>* arguments,
                             uint32_t* item) const;

  // Texts are spans of the file's bytes or of `texts_`, told apart by the
  // top bit of `at`.
  static constexpr uint32_t kOwnText = 1u << 31;
  std::string_view Text(uint32_t at, uint32_t size) const {
    if (at & kOwnText) {
      return std::string_view(texts_).substr(at & ~kOwnText, size);
    }
    // Tables kept without their bytes answer only from their own texts.
    assert(static_cast<uint64_t>(at) + size <= bytes_.size());
    return std::string_view(bytes_).substr(at, size);
  }

  std::string bytes_;  // the file
  std::string texts_;  // texts that are not in the file as they stand
  std::vector<ScheduleJob> jobs_;
  std::vector<Span> arguments_;  // of read commands
  BinaryLayout binary_;
  Table jobs_table_ = Table::kAbsent;
  Table oci_table_ = Table::kAbsent;
  // `oci` entries in file order: name, value, name, value, ... A value
  // that is not a string has `at` kNotText.
  static constexpr uint32_t kNotText = ~0u;
  std::vector<Span> oci_;
};

// The outcome of a read.
struct ScheduleRead {
  enum class Status {
    kSchedule,    // `schedule` holds it
    kNoSchedule,  // not a property list, damaged, or its root is not a
                  // dictionary; `reason` says which (for tools)
    kRefused,     // beyond a limit of the reader; `reason` says which
  };
  Status status = Status::kNoSchedule;
  std::string reason;
  std::optional<Schedule> schedule;
};

// The limits a read holds a file to (tests make them small).
struct ReaderLimits {
  uint64_t bytes = kMaxScheduleBytes;
  int depth = kMaxScheduleDepth;
  uint64_t values = kMaxScheduleValues;
};

// Reads a whole schedule file. `bytes` is taken over by the result.
ScheduleRead ReadSchedule(std::string bytes, const ReaderLimits& limits = {});

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_READER_H_
