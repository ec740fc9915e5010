// Minutes since the Unix epoch (UTC): the unit in which passes judge and
// the lock file records. The one place that turns instants into minutes.
#ifndef SCHEDULEHELPER_PLATFORM_MINUTES_H_
#define SCHEDULEHELPER_PLATFORM_MINUTES_H_

#include <cstdint>

namespace sh {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kMicrosPerMinute = kSecondsPerMinute * kMicrosPerSecond;

// The UTC minute that holds the instant `micros` (microseconds since the
// epoch). Rounds down, also before the epoch: -1 µs lies in minute -1.
constexpr int64_t UtcMinuteOf(int64_t micros) {
  return micros / kMicrosPerMinute - (micros % kMicrosPerMinute < 0 ? 1 : 0);
}

// The first microsecond of UTC minute `minute`.
constexpr int64_t StartOfUtcMinute(int64_t minute) {
  return minute * kMicrosPerMinute;
}

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_MINUTES_H_
