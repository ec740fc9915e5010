// Calendar arithmetic of the local clock: the fields of an instant in the
// process's zone or in UTC, and the first day of a locale's week.
#ifndef SCHEDULEHELPER_PLATFORM_LOCAL_TIME_H_
#define SCHEDULEHELPER_PLATFORM_LOCAL_TIME_H_

#include <cstdint>
#include <string>

namespace sh {

// Local calendar fields of one instant, Gregorian, in the process's zone.
struct LocalTime {
  int year = 1970;
  int month = 1;                // 1..12
  int day = 1;                  // 1..31
  int hour = 0;                 // 0..23
  int minute = 0;               // 0..59
  int second = 0;               // 0..60
  int weekday = 4;              // 0 = Sunday .. 6 = Saturday
  long utc_offset_seconds = 0;  // east of UTC
};

// The calendar fields of `micros` (since the Unix epoch) in the process's
// time zone (TZ, read afresh by every call). An instant before the epoch
// belongs to the second that holds it. The epoch's fields when the instant
// lies beyond what the C library can show.
LocalTime LocalTimeAt(int64_t micros);

// The calendar fields of `micros` in UTC (offset 0), for clocks that show
// UTC whatever the process's zone.
LocalTime UtcTime(int64_t micros);

// The first day of the week of the LC_TIME locale `name` ("" = the process's
// environment: LC_ALL, LC_TIME, LANG), 0 = Sunday .. 6 = Saturday; Sunday
// when it cannot be loaded.
int FirstWeekdayOfLocale(const std::string& name);

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_LOCAL_TIME_H_
