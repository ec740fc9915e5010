#include "schedule/snapshot.h"

#include <algorithm>

#include "platform/env.h"

namespace sh {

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

ScheduleSnapshot ScheduleSnapshotAt(Env* env, int64_t micros) {
  return SnapshotFromLocalTime(env->ToLocalTime(micros), env->FirstWeekday());
}

MinuteFields MinuteFieldsAt(Env* env, int64_t micros) {
  return MinuteFieldsOf(env->ToLocalTime(micros), env->FirstWeekday());
}

ScheduleSnapshot TakeScheduleSnapshot(Env* env, int64_t* taken_at_micros) {
  const int64_t now = env->NowMicros();
  if (taken_at_micros != nullptr) *taken_at_micros = now;
  return ScheduleSnapshotAt(env, now);
}

double NextPassDelay(Env* env, const std::string& snapshot_minute) {
  const LocalTime local = env->ToLocalTime(env->NowMicros());
  if (std::to_string(local.minute) != snapshot_minute) return 1.0;
  // A leap second (60) still belongs to this minute.
  const int second = std::min(local.second, 59);
  return static_cast<double>(61 - second);
}

}  // namespace sh
