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

// Bit v of a field's set is set when the field allows the value v of its
// range (minute 0..59, hour 0..23, day of month 1..31, month 1..12, weekday
// 0..6): a value out of the range never matches, so it is not kept. A lone
// "*" sets every bit of the field, also its top one, which stands for a
// value no clock shows. An absent field, or an absent text, allows nothing.
// Each field is as wide as its range needs: 24 bytes a distinct text, a plain
// value cheap to copy.
struct CompiledTime {
  uint64_t minute = 0;
  uint64_t day_of_month = 0;
  uint32_t hour = 0;
  uint16_t month = 0;
  uint8_t weekday = 0;

  // The set of field `position`, widened.
  uint64_t Allowed(int position) const;
  bool operator==(const CompiledTime&) const = default;
};

// Compiles `time_text` (nullopt: a job without a time, never due).
CompiledTime CompileTime(std::optional<std::string_view> time_text);

// One local minute as numbers: minute, hour, day of month, month, and
// weekday counted from 0 at the user's first weekday. Built once per
// judged minute.
struct MinuteFields {
  // A value out of its field's range is held as the top bit of the field:
  // only a lone "*" allows it.
  static constexpr uint8_t kNoClockValue[kTimeSpecFieldCount] = {63, 31, 63, 15,
                                                                 7};
  std::array<uint8_t, kTimeSpecFieldCount> values{};
};

// The fields of `local` for a week starting on `first_weekday` (0 = Sunday
// .. 6 = Saturday), as SnapshotFromLocalTime writes them.
MinuteFields MinuteFieldsOf(const LocalTime& local, int first_weekday);

// The fields of `snapshot` when every one is written as a clock writes it
// (digits without a leading zero, within its field's range); nullopt
// otherwise.
std::optional<MinuteFields> MinuteFieldsOf(const ScheduleSnapshot& snapshot);

// Whether a job of `time` is due at `minute`: every field allows its value.
inline bool Matches(const CompiledTime& time, const MinuteFields& minute) {
  const auto& v = minute.values;
  return ((time.minute >> v[kMinutePosition]) &
          (time.hour >> v[kHourPosition]) &
          (time.day_of_month >> v[kDayOfMonthPosition]) &
          (time.month >> v[kMonthPosition]) &
          (time.weekday >> v[kDayOfWeekPosition]) & 1) != 0;
}

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_COMPILED_TIME_H_
