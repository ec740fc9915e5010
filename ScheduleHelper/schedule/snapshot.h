// Clock readings of the schedule pass: the minutes it judges, and when the
// next pass should come.
#ifndef SCHEDULEHELPER_SCHEDULE_SNAPSHOT_H_
#define SCHEDULEHELPER_SCHEDULE_SNAPSHOT_H_

#include <cstdint>

#include "platform/local_time.h"
#include "schedule/compiled_time.h"
#include "schedule/time_spec.h"

namespace sh {

class Env;

// One minute as a pass judges it: the UTC minute (since the Unix epoch)
// that the lock file records, and its local time and fields, turned once.
struct Minute {
  int64_t utc = 0;
  // The local clock at the minute (at the reading, for a pass's own
  // minute): lines name its hour and minute.
  LocalTime local;
  // `local` as numbers, judged against each job's compiled time.
  MinuteFields fields;
};

// The minute that holds `local`, UTC minute `utc`, for a week starting on
// `first_weekday` (0 = Sunday .. 6 = Saturday). Pure.
Minute MinuteOf(int64_t utc, const LocalTime& local, int first_weekday);

// UTC minute `utc`, in local time as the zone now shows its first
// microsecond: a minute a late pass judges, or a missed one.
Minute MinuteAt(Env* env, int64_t utc, int first_weekday);

// One reading of the clock: what a pass knows of the time.
struct ClockReading {
  int64_t micros = 0;     // since the Unix epoch
  int first_weekday = 0;  // of the user's week, 0 = Sunday
  Minute now;             // the minute that holds `micros`
};

// Reads the clock once, and turns it into local fields once.
ClockReading ReadClock(Env* env);

// The snapshot of one local minute: `local`'s minute, hour, day of month and
// month, and its weekday counted from 0 at `first_weekday` (0 = Sunday ..
// 6 = Saturday), in ASCII digits. Pure; tools judge chosen minutes with it.
ScheduleSnapshot SnapshotFromLocalTime(const LocalTime& local,
                                       int first_weekday);

// Reads the clock anew. While its local minute still shows the minute
// number of `now` the next pass is due 61 - s seconds later, s being the
// current second (so one to two seconds into the next minute); otherwise
// exactly 1.0 second later.
double NextPassDelay(Env* env, const Minute& now);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SNAPSHOT_H_
