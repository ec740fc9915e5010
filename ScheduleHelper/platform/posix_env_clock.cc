// PosixEnv's clocks, sleep and local time.
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/local_time.h"
#include "platform/posix_env.h"

namespace sh {
namespace {

// Passes are at least a second apart; a pass's readings of local time all
// fall within a few milliseconds.
constexpr int64_t kZoneLookMicros = 500000;

int64_t MicrosOf(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

int64_t PosixEnv::NowMicros() {
  struct timespec ts = {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return MicrosOf(ts);
}

// Timers count time asleep too: a pass that fell due while the machine
// was suspended runs on resume, not up to a minute later.
int64_t PosixEnv::MonotonicMicros() {
  struct timespec ts = {};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return MicrosOf(ts);
}

void PosixEnv::SleepForMicros(int64_t micros) {
  if (micros <= 0) return;
  // A ppoll timeout stands still while the machine sleeps; a CLOCK_BOOTTIME
  // timer counts the time asleep and fires on resume once it has passed.
  if (sleep_timer_fd_ < 0) {
    sleep_timer_fd_ =
        timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  }
  struct timespec relative;
  relative.tv_sec = static_cast<time_t>(micros / 1000000);
  relative.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
  struct pollfd timer = {sleep_timer_fd_, POLLIN, 0};
  const struct timespec* timeout = nullptr;
  if (sleep_timer_fd_ >= 0) {
    struct itimerspec interval = {};
    interval.it_value = relative;
    if (timerfd_settime(sleep_timer_fd_, 0, &interval, nullptr) != 0) {
      timeout = &relative;
    }
  } else {
    timeout = &relative;  // no timerfd: sleep the plain way
  }
  // ApplicationMain keeps these blocked everywhere else, so they are taken
  // only here and end the sleep early. EINTR is the expected way out. The
  // mask is set once before the loop: asked at the first sleep only.
  if (!sleep_mask_known_) {
    pthread_sigmask(SIG_BLOCK, nullptr, &sleep_mask_);
    sigdelset(&sleep_mask_, SIGTERM);
    sigdelset(&sleep_mask_, SIGINT);
    sigdelset(&sleep_mask_, SIGCHLD);
    sleep_mask_known_ = true;
  }
  // A fired timer is never drained: the next timerfd_settime clears it.
  ppoll(timeout == nullptr ? &timer : nullptr, timeout == nullptr ? 1 : 0,
        timeout, &sleep_mask_);
}

LocalTime PosixEnv::ToLocalTime(int64_t micros) {
  // localtime_r reads the zone only once; tzset() looks again, so a zone
  // changed while the helper runs (a new /etc/localtime, a new TZ) counts
  // from the next pass. A new TZ costs tzset nothing to notice; without TZ
  // it stats /etc/localtime, which is done once in kZoneLookMicros: once a
  // pass, not at each of a pass's readings.
  const int64_t now = MonotonicMicros();
  if (getenv("TZ") != nullptr || !zone_looked_at_ ||
      now - *zone_looked_at_ >= kZoneLookMicros) {
    tzset();
    zone_looked_at_ = now;
  }
  return LocalTimeAt(micros);
}

int PosixEnv::FirstWeekday() {
  if (options_.first_weekday) return *options_.first_weekday;
  // The process's locale settings do not change while it runs.
  static const int first = FirstWeekdayOfLocale("");
  return first;
}

TimeSettings PosixEnv::DescribeTimeSettings() {
  return ProcessTimeSettings(options_.zone_path.value_or(kSystemZonePath));
}

}  // namespace sh
