#include "schedule/compiled_time.h"

#include "platform/local_time.h"

namespace sh {
namespace {

// The set of `field` at `position`, values within the field's range.
uint64_t CompileField(std::string_view field, int position) {
  if (field == "*") return ~uint64_t{0};
  const FieldBounds& bounds = kFieldBounds[position];
  uint64_t bits = 0;
  ForEachTimeItem(field, position, [&](const TimeItem& item) {
    ForEachTimeValue(item, [&](int64_t v) {
      // Out of the range: no clock shows it, it cannot match.
      if (v >= bounds.first && v <= bounds.last) bits |= uint64_t{1} << v;
    });
  });
  return bits;
}

uint8_t FieldValue(int value, int position) {
  const FieldBounds& bounds = kFieldBounds[position];
  return value >= bounds.first && value <= bounds.last
             ? static_cast<uint8_t>(value)
             : MinuteFields::kNoClockValue[position];
}

// `text` as a clock writes a value of `position` ("%d", within the range),
// or nullopt.
std::optional<uint8_t> ClockValue(const std::string& text, int position) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  const FieldBounds& bounds = kFieldBounds[position];
  if (value < bounds.first || value > bounds.last) return std::nullopt;
  return static_cast<uint8_t>(value);
}

}  // namespace

uint64_t CompiledTime::Allowed(int position) const {
  switch (position) {
    case kMinutePosition:
      return minute;
    case kHourPosition:
      return hour;
    case kDayOfMonthPosition:
      return day_of_month;
    case kMonthPosition:
      return month;
    default:
      return weekday;
  }
}

CompiledTime CompileTime(std::optional<std::string_view> time_text) {
  CompiledTime compiled;
  if (!time_text) return compiled;
  const auto fields = SplitTimeSpec(*time_text);
  auto set = [&](int position) {
    return fields[position] ? CompileField(*fields[position], position) : 0;
  };
  // Each set fits its field: no value past the range is kept, and "*"
  // fills the field's width.
  compiled.minute = set(kMinutePosition);
  compiled.hour = static_cast<uint32_t>(set(kHourPosition));
  compiled.day_of_month = set(kDayOfMonthPosition);
  compiled.month = static_cast<uint16_t>(set(kMonthPosition));
  compiled.weekday = static_cast<uint8_t>(set(kDayOfWeekPosition));
  return compiled;
}

MinuteFields MinuteFieldsOf(const LocalTime& local, int first_weekday) {
  MinuteFields fields;
  fields.values[kMinutePosition] = FieldValue(local.minute, kMinutePosition);
  fields.values[kHourPosition] = FieldValue(local.hour, kHourPosition);
  fields.values[kDayOfMonthPosition] =
      FieldValue(local.day, kDayOfMonthPosition);
  fields.values[kMonthPosition] = FieldValue(local.month, kMonthPosition);
  fields.values[kDayOfWeekPosition] =
      FieldValue((local.weekday - first_weekday + 7) % 7, kDayOfWeekPosition);
  return fields;
}

std::optional<MinuteFields> MinuteFieldsOf(const ScheduleSnapshot& snapshot) {
  const std::string* texts[kTimeSpecFieldCount] = {
      &snapshot.minute, &snapshot.hour, &snapshot.day_of_month, &snapshot.month,
      &snapshot.weekday};
  MinuteFields fields;
  for (int p = 0; p < kTimeSpecFieldCount; ++p) {
    const std::optional<uint8_t> value = ClockValue(*texts[p], p);
    if (!value) return std::nullopt;
    fields.values[p] = *value;
  }
  return fields;
}

}  // namespace sh
