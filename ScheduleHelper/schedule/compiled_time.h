// A job's time text compiled once into five bit sets, so that judging a
// minute is five bit tests. Same answers as the grammar's rule
// (time_spec.h) for every minute a clock shows.
#ifndef SCHEDULEHELPER_SCHEDULE_COMPILED_TIME_H_
#define SCHEDULEHELPER_SCHEDULE_COMPILED_TIME_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "schedule/time_spec.h"

namespace sh {

struct LocalTime;

// Bit v of a field's set is set when the field allows the value v
// (0..59, the values a clock shows); a lone "*" sets all 64. A value out of
// a field's range is kept if it is below 60 but no clock shows it, so it
// never matches; an absent field, or an absent text, allows nothing.
// A plain value, cheap to copy.
struct CompiledTime {
  std::array<uint64_t, kTimeSpecFieldCount> allowed{};
  bool operator==(const CompiledTime&) const = default;
};

// Compiles `time_text` (nullopt: a job without a time, never due).
CompiledTime CompileTime(std::optional<std::string_view> time_text);

// One local minute as numbers, in the order of the fields: minute, hour,
// day of month, month, and weekday counted from 0 at the user's first
// weekday. Built once per judged minute.
struct MinuteFields {
  // A value no clock shows (60 and up, or below 0) is held as this: only a
  // lone "*" allows it.
  static constexpr uint8_t kNoClockValue = 63;
  std::array<uint8_t, kTimeSpecFieldCount> values{};
};

// The fields of `local` for a week starting on `first_weekday` (0 = Sunday
// .. 6 = Saturday), as SnapshotFromLocalTime writes them.
MinuteFields MinuteFieldsOf(const LocalTime& local, int first_weekday);

// The fields of `snapshot` when every one is written as a clock writes it
// (digits without a leading zero, below 60); nullopt otherwise.
std::optional<MinuteFields> MinuteFieldsOf(const ScheduleSnapshot& snapshot);

// Whether a job of `time` is due at `minute`: every field allows its value.
inline bool Matches(const CompiledTime& time, const MinuteFields& minute) {
  uint64_t all = 1;
  for (int p = 0; p < kTimeSpecFieldCount; ++p) {
    all &= time.allowed[p] >> minute.values[p];
  }
  return all & 1;
}

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_COMPILED_TIME_H_
