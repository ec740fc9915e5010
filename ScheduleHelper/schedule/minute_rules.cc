#include "schedule/minute_rules.h"

#include <cstdio>

namespace sh {
namespace {

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's
// civil_from_days).
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

}  // namespace

std::string FormatUtcMinute(int64_t minute) {
  const int64_t days = FloorDiv(minute, 24 * 60);
  const int64_t of_day = minute - days * 24 * 60;
  int64_t year;
  int month, day;
  CivilFromDays(days, &year, &month, &day);
  char text[64];
  snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d UTC",
           static_cast<long long>(year), month, day,
           static_cast<int>(of_day / 60), static_cast<int>(of_day % 60));
  return text;
}

std::string BehindClockNote(int64_t last, int64_t now) {
  return "error in clock: the last judged minute, " + FormatUtcMinute(last) +
         ", is ahead of the clock, " + FormatUtcMinute(now) +
         "; no minute is judged until the clock passes it";
}

MinutePlan PlanMinutes(std::optional<int64_t> last_judged, int64_t now,
                       bool quiet_skip) {
  MinutePlan plan;
  if (!last_judged) {
    plan.minutes.push_back(now);
    return plan;
  }
  const int64_t last = *last_judged;
  if (now <= last) {
    // Comparing as a difference: a planted record may sit near the limits.
    if (static_cast<uint64_t>(last) - static_cast<uint64_t>(now) <=
        static_cast<uint64_t>(kMaxStepBackMinutes)) {
      // Judged already; the clock stepped back a little, or the record
      // came from a clock ahead of this one. As cron: not judged again.
      plan.behind = now < last;
      return plan;
    }
    plan.reset = true;
    plan.minutes.push_back(now);
    plan.note =
        "error in clock: the last judged minute, " + FormatUtcMinute(last) +
        ", is more than 3 hours ahead of the clock, " + FormatUtcMinute(now) +
        "; taking the clock as reset and judging from now on";
    return plan;
  }
  const uint64_t skipped =
      static_cast<uint64_t>(now) - static_cast<uint64_t>(last) - 1;
  if (skipped <= static_cast<uint64_t>(kMaxCatchUpMinutes)) {
    for (int64_t m = last + 1; m <= now; ++m) plan.minutes.push_back(m);
    return plan;
  }
  plan.minutes.push_back(now);
  plan.let_go_first = last + 1;
  plan.let_go_last = now - 1;
  if (!quiet_skip) {
    plan.note = "error in clock: " + std::to_string(skipped) +
                " minutes not judged, " + FormatUtcMinute(last + 1) + " to " +
                FormatUtcMinute(now - 1) +
                ": the clock jumped ahead or the machine slept";
  }
  return plan;
}

}  // namespace sh
