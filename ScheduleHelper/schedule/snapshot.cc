#include "schedule/snapshot.h"

#include <algorithm>

#include "platform/env.h"
#include "platform/minutes.h"

namespace sh {

Minute MinuteAt(Env* env, int64_t utc, int first_weekday) {
  const LocalTime local = env->ToLocalTime(StartOfUtcMinute(utc));
  return Minute{utc, local, MinuteFieldsOf(local, first_weekday)};
}

ClockReading ReadClock(Env* env) {
  ClockReading reading;
  reading.micros = env->NowMicros();
  reading.utc = UtcMinuteOf(reading.micros);
  reading.local = env->ToLocalTime(reading.micros);
  reading.first_weekday = env->FirstWeekday();
  return reading;
}

ScheduleSnapshot SnapshotFromLocalTime(const LocalTime& local,
                                       int first_weekday) {
  // The locale's day-of-week number runs 1..7 from its first weekday; the
  // snapshot keeps that number less one.
  const int local_day_number = (local.weekday - first_weekday + 7) % 7 + 1;
  ScheduleSnapshot snapshot;
  snapshot.minute = std::to_string(local.minute);
  snapshot.hour = std::to_string(local.hour);
  snapshot.day_of_month = std::to_string(local.day);
  snapshot.month = std::to_string(local.month);
  snapshot.weekday = std::to_string(local_day_number - 1);
  return snapshot;
}

double NextPassDelay(Env* env, const ClockReading& pass) {
  const LocalTime local = env->ToLocalTime(env->NowMicros());
  if (local.minute != pass.local.minute) return 1.0;
  // A leap second (60) still belongs to this minute.
  const int second = std::min(local.second, 59);
  return static_cast<double>(61 - second);
}

}  // namespace sh
