#include "schedule/compiled_time.h"

#include "platform/local_time.h"

namespace sh {
namespace {

constexpr uint64_t kEveryValue = ~uint64_t{0};

uint64_t CompileField(std::string_view field, int position) {
  if (field == "*") return kEveryValue;
  uint64_t bits = 0;
  ForEachTimeItem(field, position, [&](const TimeItem& item) {
    ForEachTimeValue(item, [&](int64_t v) {
      // Larger and negative values are never shown: they cannot match.
      if (v >= 0 && v <= kLargestMatchableValue) bits |= uint64_t{1} << v;
    });
  });
  return bits;
}

uint8_t FieldValue(int value) {
  return value >= 0 && value <= kLargestMatchableValue
             ? static_cast<uint8_t>(value)
             : MinuteFields::kNoClockValue;
}

// `text` as a clock writes a value ("%d", below 60), or nullopt.
std::optional<uint8_t> ClockValue(const std::string& text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kLargestMatchableValue) return std::nullopt;
  return static_cast<uint8_t>(value);
}

}  // namespace

CompiledTime CompileTime(std::optional<std::string_view> time_text) {
  CompiledTime compiled;
  if (!time_text) return compiled;
  const auto fields = SplitTimeSpec(*time_text);
  for (int p = 0; p < kTimeSpecFieldCount; ++p) {
    if (fields[p]) compiled.allowed[p] = CompileField(*fields[p], p);
  }
  return compiled;
}

MinuteFields MinuteFieldsOf(const LocalTime& local, int first_weekday) {
  MinuteFields fields;
  fields.values[kMinutePosition] = FieldValue(local.minute);
  fields.values[kHourPosition] = FieldValue(local.hour);
  fields.values[kDayOfMonthPosition] = FieldValue(local.day);
  fields.values[kMonthPosition] = FieldValue(local.month);
  fields.values[kDayOfWeekPosition] =
      FieldValue((local.weekday - first_weekday + 7) % 7);
  return fields;
}

std::optional<MinuteFields> MinuteFieldsOf(const ScheduleSnapshot& snapshot) {
  const std::string* texts[kTimeSpecFieldCount] = {
      &snapshot.minute, &snapshot.hour, &snapshot.day_of_month, &snapshot.month,
      &snapshot.weekday};
  MinuteFields fields;
  for (int p = 0; p < kTimeSpecFieldCount; ++p) {
    const std::optional<uint8_t> value = ClockValue(*texts[p]);
    if (!value) return std::nullopt;
    fields.values[p] = *value;
  }
  return fields;
}

}  // namespace sh
