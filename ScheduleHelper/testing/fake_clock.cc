#include "testing/fake_clock.h"

#include <time.h>

#include "platform/posix_env.h"

namespace sh {

int64_t MicrosFromUtc(int year, int month, int day, int hour, int minute,
                      int second) {
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return static_cast<int64_t>(timegm(&fields)) * 1000000;
}

int64_t FakeClock::ReadNow() {
  const int64_t now = now_micros;
  now_micros += advance_per_read_micros;
  monotonic_micros += advance_per_read_micros;
  return now;
}

void FakeClock::Advance(int64_t micros) {
  if (micros <= 0) return;
  now_micros += micros;
  monotonic_micros += micros;
}

LocalTime FakeClock::LocalTimeOf(int64_t micros) const {
  // The real Env's reading, so that zone rules are the system's own; it
  // keeps no state for it, so one serves every clock.
  static PosixEnv* const real = new PosixEnv();
  if (use_real_local_time) return real->ToLocalTime(micros);
  return UtcTime(micros);
}

void FakeClock::SetUtc(int year, int month, int day, int hour, int minute,
                       int second) {
  now_micros = MicrosFromUtc(year, month, day, hour, minute, second);
}

}  // namespace sh
