// A clock that moves only when told: wall and monotonic time in
// microseconds, shown as local time in UTC or through the real zone rules.
#ifndef SCHEDULEHELPER_TESTING_FAKE_CLOCK_H_
#define SCHEDULEHELPER_TESTING_FAKE_CLOCK_H_

#include <cstdint>

#include "platform/env.h"

namespace sh {

// The UTC instant of the given fields: 2026-12-16 14:30:05 etc.
int64_t MicrosFromUtc(int year, int month, int day, int hour, int minute,
                      int second);

struct FakeClock {
  int64_t now_micros = 0;
  int64_t monotonic_micros = 0;
  // Added to both clocks each time ReadNow() is called (a slow pass).
  int64_t advance_per_read_micros = 0;
  // Local time through the process's zone (TZ and its rules) instead of UTC.
  bool use_real_local_time = false;

  // The wall clock, then moves both by advance_per_read_micros.
  int64_t ReadNow();
  // Moves both clocks forward by `micros` (nothing when it is not positive),
  // as a sleep of that long would.
  void Advance(int64_t micros);
  LocalTime LocalTimeOf(int64_t micros) const;
  // Sets the wall clock to the given UTC fields.
  void SetUtc(int year, int month, int day, int hour, int minute, int second);
};

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_FAKE_CLOCK_H_
