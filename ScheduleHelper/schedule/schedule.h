// The schedule as the helper uses it: the jobs in file order (key, time,
// command) and the launch environment. It owns its texts and knows nothing
// of the file format; ScheduleBuilder is its only writer.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "schedule/compiled_time.h"

namespace sh {

// --- The keys the helper understands -----------------------------------------

// Where a key stands: in the root dictionary, or in a job's entry.
enum class KeyScope : uint8_t { kRoot, kJob };
// What a key's value must be for the helper to use it: every kind of value
// the format has that a job key may take.
enum class KeyShape : uint8_t {
  kDictionary,  // a root table (`Jobs`, `oci`), read by rules of its own
  kString,
  kStringArray,
  kInteger,  // one that fits 64 bits, signed
  kBoolean,
  kStringDictionary,  // names to strings
};
// Every key, one value each. Job keys come first and count from 0, so that
// a reader can keep one slot per job key: `time` and `command`, which have
// rules of their own, then the plain job keys (kept as the file holds them,
// see KeyValue), then the root keys.
enum class ScheduleKey : uint8_t { kTime, kCommand, kJobs, kOci };

// A plain job key's value decoded: the member of its shape holds it.
struct JobValue {
  std::string_view text;                                     // kString
  std::vector<std::string> texts;                            // kStringArray
  int64_t integer = 0;                                       // kInteger
  bool boolean = false;                                      // kBoolean
  std::vector<std::pair<std::string, std::string>> entries;  // ...Dictionary
};

struct KeyRow {
  const char* name;
  ScheduleKey key;
  KeyScope scope;
  KeyShape shape;
  // A plain job key's own rules for a value of its shape: why the job may
  // not start with `value`, or "" (null: any value of the shape will do).
  std::string (*validate)(const JobValue& value) = nullptr;
};
// The one table of keys: both readers, the model, the launcher's refusals,
// `check` and the test oracle go by it, so a plain job key is one row (and
// its enumerator) plus its use.
inline constexpr KeyRow kScheduleKeys[] = {
    {"time", ScheduleKey::kTime, KeyScope::kJob, KeyShape::kString},
    {"command", ScheduleKey::kCommand, KeyScope::kJob, KeyShape::kStringArray},
    {"Jobs", ScheduleKey::kJobs, KeyScope::kRoot, KeyShape::kDictionary},
    {"oci", ScheduleKey::kOci, KeyScope::kRoot, KeyShape::kDictionary},
};

inline constexpr int kJobKeyCount = [] {
  int count = 0;
  for (const KeyRow& row : kScheduleKeys) count += row.scope == KeyScope::kJob;
  return count;
}();
inline constexpr int kFirstPlainJobKey =
    static_cast<int>(ScheduleKey::kCommand) + 1;
inline constexpr int kPlainJobKeyCount = kJobKeyCount - kFirstPlainJobKey;
static_assert(
    [] {
      for (const KeyRow& row : kScheduleKeys) {
        const bool job = static_cast<int>(row.key) < kJobKeyCount;
        if (job != (row.scope == KeyScope::kJob)) return false;
        if (job && row.shape == KeyShape::kDictionary) return false;
      }
      return kPlainJobKeyCount >= 0;
    }(),
    "job keys come first, time and command before the plain ones");

// Whether `key` is a plain job key of the helper's, and its place among
// them.
constexpr bool IsPlainJobKey(ScheduleKey key) {
  return static_cast<int>(key) >= kFirstPlainJobKey &&
         static_cast<int>(key) < kJobKeyCount;
}
constexpr int PlainIndex(ScheduleKey key) {
  return static_cast<int>(key) - kFirstPlainJobKey;
}

// The key named `name` in `scope`, if the helper reads one.
std::optional<ScheduleKey> FindKey(KeyScope scope, std::string_view name);
// The row of `key`.
const KeyRow& RowOf(ScheduleKey key);

// The job keys a read takes in, numbered as ScheduleKey numbers them:
// `time`, `command`, then the plain ones. The helper reads the job rows of
// kScheduleKeys; a test may read with plain keys of its own (numbered from
// kFirstPlainJobKey in its order), one of each shape.
class KeyTable {
 public:
  // The most job keys a table holds (the binary reader keeps a key's
  // number in four bits of an object's state).
  static constexpr int kMaxJobKeys = 14;

  // The helper's.
  static const KeyTable& Helper();
  // `time` and `command`, then `plain` (their `key` and `scope` are set
  // here).
  explicit KeyTable(std::vector<KeyRow> plain);

  int job_key_count() const { return static_cast<int>(rows_.size()); }
  int plain_count() const { return job_key_count() - kFirstPlainJobKey; }
  bool IsPlain(ScheduleKey key) const {
    return static_cast<int>(key) >= kFirstPlainJobKey &&
           static_cast<int>(key) < job_key_count();
  }
  const KeyRow& Row(ScheduleKey key) const {
    return rows_[static_cast<int>(key)];
  }
  // The job key named `name`, if this table has one.
  std::optional<ScheduleKey> FindJobKey(std::string_view name) const;

 private:
  std::vector<KeyRow> rows_;  // the job keys, by number
};

// --- The model ---------------------------------------------------------------

// A text the schedule owns, by its place in the schedule's texts, where its
// length stands first (LEB128, one byte below 128) and then its bytes: four
// bytes a reference, so that a job and each of its arguments stay smaller
// than the file they come from. Place 0 holds the empty text.
struct TextRef {
  uint32_t at = 0;
};
// The text at `at` of `texts` (which a builder wrote).
inline std::string_view TextAt(std::string_view texts, uint32_t at) {
  const unsigned char* p =
      reinterpret_cast<const unsigned char*>(texts.data()) + at;
  uint32_t size = *p & 0x7F;
  for (int shift = 7; *p++ & 0x80; shift += 7) {
    size |= static_cast<uint32_t>(*p & 0x7F) << shift;
  }
  return std::string_view(reinterpret_cast<const char*>(p), size);
}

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

// The value of a plain job key in one job entry, as the file holds it.
struct KeyValue {
  enum class Kind : uint8_t {
    kAbsent,
    kWrongKind,    // not of the key's shape
    kText,         // a string key's string: the text at `at` (TextRef)
    kTexts,        // an array key's strings: `size` of Schedule's lists
                   // from `at`
    kItemNotText,  // an array key's item `size` is not a string
    kInteger,      // an integer key's value: `at` its low half, `size` its
                   // high half
    kOutOfRange,   // an integer key's integer beyond 64 bits, signed
    kBoolean,      // a boolean key's value: `at` 1 for true
    kEntries,      // a dictionary key's entries: `size` pairs in Schedule's
                   // lists from `at`, a name then its value (kNotText for a
                   // value that is no string)
  };
  Kind kind = Kind::kAbsent;
  uint32_t at = 0, size = 0;

  static KeyValue Integer(int64_t value) {
    const uint64_t bits = static_cast<uint64_t>(value);
    return {Kind::kInteger, static_cast<uint32_t>(bits),
            static_cast<uint32_t>(bits >> 32)};
  }
  int64_t integer() const {
    return static_cast<int64_t>(uint64_t{size} << 32 | at);
  }
};
// A dictionary key's value that is not a string (KeyValue::kEntries).
inline constexpr uint32_t kNotText = ~uint32_t{0};
// A job without plain values (Schedule::Parts::plain_rows).
inline constexpr uint32_t kNoPlainValues = ~uint32_t{0};

// The most items a command can hold (Job::command_size): the reader's
// limit of values is below it.
inline constexpr uint32_t kMaxCommandItems = (1u << 27) - 1;

// One entry of the job table, 16 bytes; its texts are the Schedule's
// (Schedule::Key, TimeSpec, Arguments answer for it), its plain values in a
// side table (Schedule::Value).
struct Job {
  TextRef key;
  // The arguments (Schedule::arguments from `command_at`, `command_size` of
  // them), or after an item's problem N of that item in `command_size`.
  uint32_t command_at = 0;
  uint32_t command_size : 27 = 0;
  JobTime time : 2 = JobTime::kAbsent;
  CommandProblem command_problem : 3 = CommandProblem::kMissing;
  // The job's time text and its compiled form in the schedule's table of
  // times (texts met again share one entry); kNoTime unless
  // JobTime::kString.
  uint32_t time_index = 0;
};
static_assert(sizeof(Job) == 16);
// The entry of the table of times that no minute matches.
inline constexpr uint32_t kNoTime = 0;

// The environment of a job: the entries ("NAME=value") that replace the
// helper's, or nullopt when the job inherits the helper's.
using JobEnvironment = std::optional<std::vector<std::string>>;

class Schedule {
 public:
  // What `Jobs` (or `oci`) at the root is.
  enum class Table : uint8_t { kAbsent, kWrongKind, kDictionary };
  // An `oci` entry; a value that is not a string has none.
  struct OciEntry {
    TextRef name;
    std::optional<TextRef> value;
  };
  // Everything a schedule holds, as the builder assembles it.
  struct Parts {
    std::string texts;
    std::vector<Job> jobs;
    // The job keys read (never null; not owned).
    const KeyTable* keys = &KeyTable::Helper();
    // command's items, the array keys' items, the dictionary keys' names
    // and values
    std::vector<TextRef> arguments;
    // The jobs' plain values, one row of keys->plain_count() a job that
    // holds one (most schedules have none).
    std::vector<KeyValue> plain;
    // Where each job's row of `plain` starts (or kNoPlainValues), by the
    // job's place; empty while no job has one.
    std::vector<uint32_t> plain_rows;
    // The distinct time texts (Job::time_index), each compiled once; entry
    // kNoTime has no text and matches nothing.
    std::vector<TextRef> time_texts;
    std::vector<CompiledTime> compiled_times;
    Table jobs_table = Table::kAbsent;
    Table oci_table = Table::kAbsent;
    std::vector<OciEntry> oci;  // in file order
  };

  Schedule() = default;
  explicit Schedule(Parts parts) : parts_(std::move(parts)) {}

  const std::vector<Job>& jobs() const { return parts_.jobs; }
  Table jobs_table() const { return parts_.jobs_table; }
  Table oci_table() const { return parts_.oci_table; }
  // Whether the root holds root key `key` (of whatever kind).
  bool HasRootKey(ScheduleKey key) const;
  // Whether `job`'s entry holds job key `key` (of whatever kind).
  bool HasJobKey(const Job& job, ScheduleKey key) const;

  std::string_view Text(TextRef text) const {
    return TextAt(parts_.texts, text.at);
  }
  std::string_view Key(const Job& job) const { return Text(job.key); }
  // The job's `time` text; nullopt (never due) unless it is a string.
  std::optional<std::string_view> TimeSpec(const Job& job) const {
    if (job.time != JobTime::kString) return std::nullopt;
    return Text(parts_.time_texts[job.time_index]);
  }
  // The job's time compiled: judging a minute is five bit tests. Never due
  // without a time text.
  const CompiledTime& CompiledTimeOf(const Job& job) const {
    return parts_.compiled_times[job.time_index];
  }
  // The table of distinct compiled times (Job::time_index into it): judging
  // each entry once judges every job.
  const std::vector<CompiledTime>& compiled_times() const {
    return parts_.compiled_times;
  }
  // The job keys it was read with.
  const KeyTable& keys() const { return *parts_.keys; }
  // The value of plain job key `key` in `job` (kAbsent when it has none).
  KeyValue Value(const Job& job, ScheduleKey key) const;
  // A string key's text; nullopt when absent or not a string.
  std::optional<std::string_view> JobText(const Job& job,
                                          ScheduleKey key) const;
  // An array key's items; nullopt unless an array of strings.
  std::optional<std::vector<std::string>> JobTexts(const Job& job,
                                                   ScheduleKey key) const;
  // A dictionary key's entries in file order, a value that is no string
  // nullopt; none unless a dictionary.
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>>
  JobEntries(const Job& job, ScheduleKey key) const;
  // Plain job key `key`'s value decoded; nullopt when the entry lacks it
  // or it is not of the key's shape (ValueProblem says how).
  std::optional<JobValue> Decoded(const Job& job, ScheduleKey key) const;
  // Why `job` may not start for plain job key `key`'s value: not of its
  // shape, or against the key's own rules (KeyRow::validate). "" when it
  // may (also when the entry lacks the key).
  std::string ValueProblem(const Job& job, ScheduleKey key) const;
  // The first of ValueProblem over the plain job keys in table order.
  std::string ValuesProblem(const Job& job) const;

  // Whether the job's command can be passed on, and why not; the arguments
  // of one that can (none otherwise), and the reason (as the launcher logs
  // it) of one that cannot.
  CommandProblem Problem(const Job& job) const { return job.command_problem; }
  std::vector<std::string> Arguments(const Job& job) const;
  std::string CommandReason(const Job& job) const;

  // The environment as NAME=value entries; nullopt when the schedule has no
  // `oci` (jobs inherit the helper's). A failure says why its `oci` cannot
  // be used (no job starts).
  Result<JobEnvironment> Environment() const;

  // Gives back the room its tables grew into and do not use.
  void Trim();

  // The heap the schedule holds, in bytes (for measurements).
  size_t HeapBytes() const;

 private:
  Parts parts_;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_H_
