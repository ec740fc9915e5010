#include "platform/local_time.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

namespace sh {
namespace {

// Days since 1970-01-01 of a Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// 0 = Sunday for a day count since 1970-01-01 (a Thursday).
int WeekdayOfDays(int64_t days) {
  return static_cast<int>(((days + 4) % 7 + 7) % 7);
}

// Calendar fields of `micros` by localtime_r or gmtime_r.
LocalTime BreakDown(int64_t micros,
                    struct tm* (*convert)(const time_t*, struct tm*)) {
  int64_t seconds = micros / 1000000;
  if (micros % 1000000 < 0) --seconds;
  time_t t = static_cast<time_t>(seconds);
  struct tm fields = {};
  LocalTime local;
  if (convert(&t, &fields) == nullptr) return local;
  local.year = fields.tm_year + 1900;
  local.month = fields.tm_mon + 1;
  local.day = fields.tm_mday;
  local.hour = fields.tm_hour;
  local.minute = fields.tm_min;
  local.second = fields.tm_sec;
  local.weekday = fields.tm_wday;
  local.utc_offset_seconds = fields.tm_gmtoff;
  return local;
}

}  // namespace

LocalTime LocalTimeAt(int64_t micros) { return BreakDown(micros, localtime_r); }

LocalTime UtcTime(int64_t micros) { return BreakDown(micros, gmtime_r); }

int FirstWeekdayOfLocale(const std::string& name) {
  locale_t locale = newlocale(LC_TIME_MASK, name.c_str(), nullptr);
  if (locale == nullptr) return 0;
  // WEEK_1STDAY is a date such as 19971130 kept as a word in the slot that
  // nl_langinfo hands back as a pointer; the union reads it the way glibc's
  // own locale(1) does.
  union {
    unsigned int word;
    const char* string;
  } week_1stday;
  week_1stday.string = nl_langinfo_l(_NL_TIME_WEEK_1STDAY, locale);
  unsigned int date = week_1stday.word;
  int first_weekday = nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, locale)[0];
  freelocale(locale);

  unsigned year = date / 10000;
  unsigned month = date / 100 % 100;
  unsigned day = date % 100;
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  if (first_weekday < 1 || first_weekday > 7) first_weekday = 1;
  int base = WeekdayOfDays(DaysFromCivil(year, month, day));
  return (base + first_weekday - 1) % 7;
}

}  // namespace sh
