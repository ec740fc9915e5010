// Time specifications: five fields (minute, hour, day of month, month, day
// of week) judged against one local minute by string equality.
#ifndef SCHEDULEHELPER_SCHEDULE_TIME_SPEC_H_
#define SCHEDULEHELPER_SCHEDULE_TIME_SPEC_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sh {

// One local minute as decimal strings without leading zeros, all from one
// clock reading. `weekday` counts from "0" at the first day of the user's
// week.
struct ScheduleSnapshot {
  std::string minute, hour, day_of_month, month, weekday;
};

// The strings one field allows, in the order produced, repeats kept.
using ValueList = std::vector<std::string>;

enum TimeSpecPosition : int {
  kMinutePosition = 0,
  kHourPosition = 1,
  kDayOfMonthPosition = 2,
  kMonthPosition = 3,
  kDayOfWeekPosition = 4,
};
constexpr int kTimeSpecFieldCount = 5;

// Start and end of the "*/" stepped form at each position.
struct FieldBounds {
  int64_t first, last;
};
constexpr FieldBounds kFieldBounds[kTimeSpecFieldCount] = {
    {0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 6}};

// Expansion never goes past this value: no snapshot field is larger, so
// later values could never match and would only cost time.
constexpr int64_t kLargestMatchableValue = 59;

// Reads a number the way the platform's string-to-integer does: leading
// white space skipped, optional sign, digits up to the first non-digit;
// no number reads as 0; beyond 64 bits clamps to the largest (or smallest)
// 64-bit value.
int64_t ReadInteger(std::string_view text);

// Cuts `text` at every single space; parts 0..4 are the fields, later parts
// are ignored, missing parts are nullopt (absent).
std::array<std::optional<std::string_view>, kTimeSpecFieldCount> SplitTimeSpec(
    std::string_view time_spec);

// The ValueList of one field (absent gives an empty list). `position` only
// selects the bounds of the "*/" form.
ValueList ExpandTimeSpecField(std::optional<std::string_view> field,
                              int position);

// True when every field allows the snapshot's value or is exactly "*".
// An absent spec is never due.
bool IsJobDue(std::optional<std::string_view> time_spec,
              const ScheduleSnapshot& snapshot);

// A snapshot read once for judging many jobs: each field as a number where
// it is written as expanded values are ("%ld"), so that comparing numbers
// gives the same answer as comparing strings. `snapshot` must outlive it.
// It also remembers the verdicts on the last short time texts judged against
// it (schedules repeat a few texts over many jobs), so it is for one thread.
struct SnapshotValues {
  explicit SnapshotValues(const ScheduleSnapshot& snapshot);
  const ScheduleSnapshot& snapshot;
  std::array<std::optional<int64_t>, kTimeSpecFieldCount> numbers;

 private:
  friend bool IsJobDue(std::optional<std::string_view> time_spec,
                       const SnapshotValues& values);
  // A text and its verdict, kept whole so that a hit needs no other memory.
  struct Verdict {
    uint8_t size;
    bool due;
    char text[30];
  };
  // Sets of four places, a text's set chosen by a hash of it.
  static constexpr int kWays = 4;
  static constexpr int kSets = 64;
  mutable std::array<uint8_t, kSets> used_{};  // places filled in each set
  mutable uint8_t evictions_ = 0;              // a full set's next place
  mutable std::array<Verdict, kSets * kWays> verdicts_;  // read when filled
};

// IsJobDue against a snapshot read once.
bool IsJobDue(std::optional<std::string_view> time_spec,
              const SnapshotValues& values);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_TIME_SPEC_H_
