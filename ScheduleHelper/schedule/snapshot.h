// Clock readings of the schedule pass: the minute being judged, and when the
// next pass should come.
#ifndef SCHEDULEHELPER_SCHEDULE_SNAPSHOT_H_
#define SCHEDULEHELPER_SCHEDULE_SNAPSHOT_H_

#include <cstdint>
#include <string>

#include "schedule/compiled_time.h"
#include "schedule/time_spec.h"

namespace sh {

class Env;
struct LocalTime;

// The snapshot of one local minute: `local`'s minute, hour, day of month and
// month, and its weekday counted from 0 at `first_weekday` (0 = Sunday ..
// 6 = Saturday), in ASCII digits. Pure; tools judge chosen minutes with it.
ScheduleSnapshot SnapshotFromLocalTime(const LocalTime& local,
                                       int first_weekday);

// The snapshot of the local minute that holds `micros` (since the Unix
// epoch), as TakeScheduleSnapshot renders it: a minute a late pass judges.
ScheduleSnapshot ScheduleSnapshotAt(Env* env, int64_t micros);

// The local minute that holds `micros` as numbers, for judging compiled
// times: the same minute ScheduleSnapshotAt renders.
MinuteFields MinuteFieldsAt(Env* env, int64_t micros);

// Reads the clock once and renders the local minute, hour, day of month,
// month and weekday (0 at the user's first weekday) in ASCII digits. The
// reading itself goes to `taken_at_micros` when that is not null.
ScheduleSnapshot TakeScheduleSnapshot(Env* env,
                                      int64_t* taken_at_micros = nullptr);

// Reads the clock anew. While its local minute still equals
// `snapshot_minute` (as text) the next pass is due 61 - s seconds later, s
// being the current second (so one to two seconds into the next minute);
// otherwise exactly 1.0 second later.
double NextPassDelay(Env* env, const std::string& snapshot_minute);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SNAPSHOT_H_
