// The only writer of a Schedule. Readers hand it what they meet; it holds
// the rules every format shares: a key met again keeps its last value in
// the place of the first (jobs and `oci` names alike), and a command's
// first bad item decides its problem.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_BUILDER_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "schedule/key_index.h"
#include "schedule/schedule.h"

namespace sh {

class ScheduleBuilder {
 public:
  // Takes in the job keys of `keys` (which outlives the schedule).
  explicit ScheduleBuilder(const KeyTable& keys = KeyTable::Helper());
  const KeyTable& keys() const { return *parts_.keys; }

  // --- Texts: copied into the schedule, then named by a TextRef. `text`
  // must not lie in the builder's own texts.
  TextRef AddText(std::string_view text);
  std::string_view TextOf(TextRef text) const {
    return TextAt(parts_.texts, text.at);
  }
  // Room for `bytes` more bytes of texts (and their lengths), and for
  // `count` more arguments, so that tables whose size a reader knows
  // beforehand are not grown by doubling.
  void ReserveTexts(size_t bytes);
  void ReserveArguments(size_t count);
  size_t text_bytes() const { return parts_.texts.size(); }

  // --- The job table. Setting it again starts it afresh.
  void SetJobsTable(Schedule::Table table);
  void ReserveJobs(size_t count);
  // The job under `key`, new (its key copied) or emptied for its (new)
  // value; its place in the table.
  uint32_t JobIndex(std::string_view key);
  // The job under `key`, which JobIndex made.
  uint32_t FindJob(std::string_view key);
  // Empties job `job`'s values, keeping its key.
  void ClearJob(uint32_t job);
  // Job `job`'s entry is not a dictionary (nothing in it counts).
  void SetNotJobEntry(uint32_t job);
  // --- A job key's value, as the reader meets it in the file. Each shape
  // of value has its decoder here, shared by the readers: a value of
  // another kind than the key's shape is kept as such (a time that is not
  // a string, a command that is not an array, KeyValue::kWrongKind).
  // A string (nullopt: a value of another kind that is no container) ...
  void SetJobText(uint32_t job, ScheduleKey key, std::optional<TextRef> text);
  // ... the same for a string not yet owned, copied only when the key
  // keeps it and the schedule does not hold it already (a time text met
  // again) ...
  void SetJobText(uint32_t job, ScheduleKey key, std::string_view text);
  // ... whether a string would be kept at all (a reader need not own one
  // that would not) ...
  bool TakesText(ScheduleKey key) const {
    return keys().Row(key).shape == KeyShape::kString;
  }
  // ... an integer (nullopt: one beyond 64 bits, signed), a boolean, a
  // value of any other kind ...
  void SetJobInteger(uint32_t job, ScheduleKey key,
                     std::optional<int64_t> value);
  void SetJobBoolean(uint32_t job, ScheduleKey key, bool value);
  void SetJobWrongKind(uint32_t job, ScheduleKey key);
  // ... an array, then its items one by one (nullopt: an item that is not
  // a string); WantsItems says whether one more item can still change
  // anything ...
  void BeginJobArray(uint32_t job, ScheduleKey key);
  void AddJobArrayItem(uint32_t job, ScheduleKey key,
                       std::optional<TextRef> text);
  bool WantsItems(uint32_t job, ScheduleKey key) const;
  // ... or a dictionary, then its entries one by one (nullopt: a value
  // that is not a string; a name met again keeps its last value in the
  // place of the first); WantsEntries as WantsItems. One dictionary is
  // filled at a time.
  void BeginJobDictionary(uint32_t job, ScheduleKey key);
  void AddJobDictionaryEntry(uint32_t job, ScheduleKey key, TextRef name,
                             std::optional<TextRef> value);
  bool WantsEntries(uint32_t job, ScheduleKey key) const;
  // Gives job `job` the value of `key` that job `from` holds (a value the
  // file shares between entries, read once).
  void ShareJobValue(uint32_t job, ScheduleKey key, uint32_t from);
  const Job& JobAt(uint32_t job) const { return parts_.jobs[job]; }

  // --- The `oci` table. Setting it again starts it afresh.
  void SetOciTable(Schedule::Table table);
  // An entry (nullopt: a value that is not a string).
  void AddOci(TextRef name, std::optional<TextRef> value);

  // The schedule built, each job's time compiled.
  Schedule Take();

 private:
  uint32_t IndexedJob(std::string_view key, uint32_t fresh);
  // Job `job`'s value of plain job key `key`, its row made when it has none.
  KeyValue& PlainValue(uint32_t job, ScheduleKey key);
  // The plain value of `key` that job `job` holds (kAbsent when none).
  KeyValue PlainAt(uint32_t job, ScheduleKey key) const {
    const uint32_t row = PlainRow(job);
    return row == kNoPlainValues ? KeyValue()
                                 : parts_.plain[row + PlainIndex(key)];
  }
  uint32_t PlainRow(uint32_t job) const {
    return job < parts_.plain_rows.size() ? parts_.plain_rows[job]
                                          : kNoPlainValues;
  }
  // The entry of the table of times for `text`, added when new: as `owned`,
  // or copied when it is not one of the schedule's texts yet.
  uint32_t TimeIndex(std::string_view text, std::optional<TextRef> owned);

  Schedule::Parts parts_;
  KeyIndex job_index_;  // used once the keys are not in ascending order
  bool keys_ascending_ = true;
  size_t expected_jobs_ = 0;
  KeyIndex oci_index_;
  KeyIndex entry_index_;  // the names of the dictionary being filled
  KeyIndex time_index_;   // the distinct time texts
};

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_BUILDER_H_
