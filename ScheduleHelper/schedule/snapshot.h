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
  // The local clock at the minute's first microsecond: lines name its hour
  // and minute.
  LocalTime local;
  // `local` as numbers, judged against each job's compiled time.
  MinuteFields fields;
};

// UTC minute `utc` in local time as the zone now shows its first
// microsecond, for a week starting on `first_weekday` (0 = Sunday .. 6 =
// Saturday). Every minute a pass judges, its own and a late one alike.
Minute MinuteAt(Env* env, int64_t utc, int first_weekday);

// One reading of the clock: what a pass knows of the time.
struct ClockReading {
  int64_t micros = 0;     // since the Unix epoch
  int64_t utc = 0;        // the UTC minute that holds `micros`
  LocalTime local;        // `micros` on the local clock
  int first_weekday = 0;  // of the user's week, 0 = Sunday
};

// Reads the clock once, and turns it into local time once.
ClockReading ReadClock(Env* env);

// The snapshot of one local minute: `local`'s minute, hour, day of month and
// month, and its weekday counted from 0 at `first_weekday` (0 = Sunday ..
// 6 = Saturday), in ASCII digits. Pure; tools judge chosen minutes with it.
ScheduleSnapshot SnapshotFromLocalTime(const LocalTime& local,
                                       int first_weekday);

// Reads the clock anew. While its local minute still shows the minute
// number of `pass`'s reading the next pass is due 61 - s seconds later, s
// being the current second (so one to two seconds into the next minute);
// otherwise exactly 1.0 second later.
double NextPassDelay(Env* env, const ClockReading& pass);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SNAPSHOT_H_
