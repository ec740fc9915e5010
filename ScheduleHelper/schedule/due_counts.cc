#include "schedule/due_counts.h"

namespace sh {
namespace {

// Minutes of one local hour, in a row on the clock and in UTC.
struct HourSpan {
  MinuteFields fields;     // of the hour; the minute field unused
  int64_t utc_of_minute0;  // the UTC minute local minute 0 would be
  uint64_t minutes = 0;    // bit m: local minute m is in the stretch
};

bool SameHour(const MinuteFields& a, const MinuteFields& b) {
  for (int p = kHourPosition; p < kTimeSpecFieldCount; ++p) {
    if (a.values[p] != b.values[p]) return false;
  }
  return true;
}

std::vector<HourSpan> SpansOf(int64_t first, int64_t last,
                              const FieldsOfMinute& fields_at) {
  std::vector<HourSpan> spans;
  for (int64_t m = first; m <= last;) {
    const MinuteFields at = fields_at(m);
    const int minute = at.values[kMinutePosition];
    int64_t end = m;
    if (minute < 60) {
      // The rest of the hour, when its last minute reads as counted: no
      // change of the clocks within it.
      const int64_t hour_end = m + (59 - minute);
      const int64_t candidate = hour_end < last ? hour_end : last;
      if (candidate > m) {
        const MinuteFields there = fields_at(candidate);
        if (SameHour(at, there) &&
            there.values[kMinutePosition] == minute + (candidate - m)) {
          end = candidate;
        }
      }
    }
    HourSpan span{at, m - minute, 0};
    for (int64_t k = m; k <= end; ++k) {
      span.minutes |= uint64_t{1} << (minute + (k - m));
    }
    spans.push_back(span);
    m = end + 1;
  }
  return spans;
}

}  // namespace

std::vector<DueCount> CountDueMinutes(const std::vector<CompiledTime>& times,
                                      int64_t first, int64_t last,
                                      const FieldsOfMinute& fields_at) {
  std::vector<DueCount> counts(times.size());
  if (last < first) return counts;
  const std::vector<HourSpan> spans = SpansOf(first, last, fields_at);
  for (size_t i = 0; i < times.size(); ++i) {
    const CompiledTime& time = times[i];
    DueCount& count = counts[i];
    for (const HourSpan& span : spans) {
      const auto& v = span.fields.values;
      if ((((time.hour >> v[kHourPosition]) &
            (time.day_of_month >> v[kDayOfMonthPosition]) &
            (time.month >> v[kMonthPosition]) &
            (time.weekday >> v[kDayOfWeekPosition])) &
           1) == 0) {
        continue;
      }
      const uint64_t due = time.minute & span.minutes;
      if (due == 0) continue;
      count.times += static_cast<uint32_t>(__builtin_popcountll(due));
      count.last_minute = span.utc_of_minute0 + (63 - __builtin_clzll(due));
    }
  }
  return counts;
}

}  // namespace sh
