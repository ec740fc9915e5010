// How often each of a schedule's distinct times was due over a stretch of
// minutes no pass judged: one local hour is judged at a time, so a day
// costs about 25 tests a time whatever the number of jobs sharing it.
#ifndef SCHEDULEHELPER_SCHEDULE_DUE_COUNTS_H_
#define SCHEDULEHELPER_SCHEDULE_DUE_COUNTS_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "schedule/compiled_time.h"

namespace sh {

struct DueCount {
  uint32_t times = 0;       // minutes the time matched
  int64_t last_minute = 0;  // the last of them (UTC), when `times` > 0
};

// The local fields of a UTC minute (since the Unix epoch).
using FieldsOfMinute = std::function<MinuteFields(int64_t utc_minute)>;

// For each of `times`, how many of the UTC minutes `first` to `last` (both
// included) it matched, each minute judged in the local fields `fields_at`
// gives it. Asks `fields_at` about twice a local hour: where the clocks
// change within an hour, once a minute.
std::vector<DueCount> CountDueMinutes(const std::vector<CompiledTime>& times,
                                      int64_t first, int64_t last,
                                      const FieldsOfMinute& fields_at);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_DUE_COUNTS_H_
