#include "schedule/time_spec.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace sh {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr std::string_view kAnyValue = "*";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Where `c` first stands in `text`, or its size. Fields and items are a few
// bytes long: a plain loop beats a library call per search.
size_t Find(std::string_view text, char c) {
  size_t i = 0;
  while (i < text.size() && text[i] != c) ++i;
  return i;
}

// The piece of `text` before the first `separator`, and the piece between
// the first and the second one (empty when there is no separator).
std::string_view FirstPiece(std::string_view text, char separator) {
  return text.substr(0, Find(text, separator));
}
std::string_view SecondPiece(std::string_view text, char separator) {
  const size_t first = Find(text, separator);
  if (first == text.size()) return {};
  std::string_view rest = text.substr(first + 1);
  return rest.substr(0, Find(rest, separator));
}

// An item's values as an arithmetic progression start, start+step, ...
// up to end; a single value is the progression of one.
struct Progression {
  int64_t start, end, step;
  bool single = false;
};

Progression ParseItem(std::string_view item, int position) {
  const size_t dash = Find(item, '-');
  if (dash < item.size()) {
    std::string_view start_text = item.substr(0, dash);
    std::string_view end_text = FirstPiece(item.substr(dash + 1), '-');
    int64_t step = 1;
    if (Find(end_text, '/') < end_text.size()) {
      step = ReadInteger(SecondPiece(end_text, '/'));
      end_text = FirstPiece(end_text, '/');
    }
    return {ReadInteger(start_text), ReadInteger(end_text), step};
  }
  if (item.find("*/") != std::string_view::npos) {
    const FieldBounds& bounds = kFieldBounds[position];
    return {bounds.first, bounds.last, ReadInteger(SecondPiece(item, '/'))};
  }
  int64_t value = ReadInteger(item);
  return {value, value, 1, true};
}

// Calls `visit` for each value of the progression in order. Ranges stop
// past kLargestMatchableValue; a step below 1 yields nothing (it could
// never reach the end).
template <typename Visit>
void ForEachValue(const Progression& p, Visit&& visit) {
  if (p.single) {  // not bounded: one value costs nothing
    visit(p.start);
    return;
  }
  if (p.step < 1) return;
  const int64_t last = std::min(p.end, kLargestMatchableValue);
  for (int64_t v = p.start; v <= last; v += p.step) {
    visit(v);
    if (p.step > last - v) break;  // the next value would pass `last`
  }
}

bool ProgressionContains(const Progression& p, int64_t target) {
  if (p.single) return p.start == target;
  if (p.step < 1) return false;
  const int64_t last = std::min(p.end, kLargestMatchableValue);
  if (target < p.start || target > last) return false;
  return (target - p.start) % p.step == 0;
}

template <typename Visit>
void ForEachItem(std::string_view field, Visit&& visit) {
  while (true) {
    const size_t comma = Find(field, ',');
    visit(field.substr(0, comma));
    if (comma == field.size()) return;
    field.remove_prefix(comma + 1);
  }
}

// The snapshot value as a number when it is written the way expanded values
// are ("%ld": digits, no leading zero), so that numeric equality is the same
// as string equality.
std::optional<int64_t> CanonicalValue(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool FieldAllows(std::optional<std::string_view> field, int position,
                 const std::string& value, std::optional<int64_t> target) {
  if (!field) return false;
  if (*field == kAnyValue) return true;
  if (!target) {
    // No number is written like this; only the full list can tell.
    for (const std::string& entry : ExpandTimeSpecField(field, position)) {
      if (entry == value) return true;
    }
    return false;
  }
  bool found = false;
  ForEachItem(*field, [&](std::string_view item) {
    if (!found) found = ProgressionContains(ParseItem(item, position), *target);
  });
  return found;
}

}  // namespace

int64_t ReadInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so that the smallest value fits.
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    if (value < (kInt64Min + digit) / 10)
      return negative ? kInt64Min : kInt64Max;
    value = value * 10 - digit;
  }
  if (negative) return value;
  return value == kInt64Min ? kInt64Max : -value;
}

std::array<std::optional<std::string_view>, kTimeSpecFieldCount> SplitTimeSpec(
    std::string_view time_spec) {
  std::array<std::optional<std::string_view>, kTimeSpecFieldCount> fields;
  for (int i = 0; i < kTimeSpecFieldCount; ++i) {
    const size_t space = Find(time_spec, ' ');
    fields[i] = time_spec.substr(0, space);
    if (space == time_spec.size()) break;
    time_spec.remove_prefix(space + 1);
  }
  return fields;
}

ValueList ExpandTimeSpecField(std::optional<std::string_view> field,
                              int position) {
  ValueList values;
  if (!field) return values;
  ForEachItem(*field, [&](std::string_view item) {
    ForEachValue(ParseItem(item, position),
                 [&](int64_t v) { values.push_back(std::to_string(v)); });
  });
  return values;
}

SnapshotValues::SnapshotValues(const ScheduleSnapshot& snapshot)
    : snapshot(snapshot) {
  numbers[kMinutePosition] = CanonicalValue(snapshot.minute);
  numbers[kHourPosition] = CanonicalValue(snapshot.hour);
  numbers[kDayOfMonthPosition] = CanonicalValue(snapshot.day_of_month);
  numbers[kMonthPosition] = CanonicalValue(snapshot.month);
  numbers[kDayOfWeekPosition] = CanonicalValue(snapshot.weekday);
}

namespace {

bool Judge(std::string_view time_spec, const SnapshotValues& values) {
  auto fields = SplitTimeSpec(time_spec);
  auto allows = [&](int position, const std::string& value) {
    return FieldAllows(fields[position], position, value,
                       values.numbers[position]);
  };
  const ScheduleSnapshot& s = values.snapshot;
  // Checked in this order; the first field that fails decides.
  return allows(kHourPosition, s.hour) && allows(kMinutePosition, s.minute) &&
         allows(kDayOfWeekPosition, s.weekday) &&
         allows(kDayOfMonthPosition, s.day_of_month) &&
         allows(kMonthPosition, s.month);
}

// The set of places where a text's verdict may be kept, from its size and
// its first and last eight bytes, which is where time texts differ.
int VerdictSet(std::string_view text, int sets) {
  uint64_t head = 0, tail = 0;
  if (text.size() >= 8) {
    memcpy(&head, text.data(), 8);
    memcpy(&tail, text.data() + text.size() - 8, 8);
  } else {
    memcpy(&head, text.data(), text.size());
  }
  uint64_t h = (head ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ text.size()) *
               0x9E3779B97F4A7C15ull;
  return static_cast<int>((h >> 40) % static_cast<uint64_t>(sets));
}

}  // namespace

bool IsJobDue(std::optional<std::string_view> time_spec,
              const ScheduleSnapshot& snapshot) {
  if (!time_spec) return false;
  return Judge(*time_spec, SnapshotValues(snapshot));
}

bool IsJobDue(std::optional<std::string_view> time_spec,
              const SnapshotValues& values) {
  if (!time_spec) return false;
  const std::string_view text = *time_spec;
  constexpr size_t kLongest = sizeof(SnapshotValues::Verdict::text);
  if (text.empty() || text.size() > kLongest) return Judge(text, values);
  const int set = VerdictSet(text, SnapshotValues::kSets);
  SnapshotValues::Verdict* places =
      &values.verdicts_[set * SnapshotValues::kWays];
  uint8_t& used = values.used_[set];
  for (int i = 0; i < used; ++i) {
    if (places[i].size == text.size() &&
        memcmp(places[i].text, text.data(), text.size()) == 0) {
      return places[i].due;
    }
  }
  const bool due = Judge(text, values);
  // A full set gives up its places in turn.
  SnapshotValues::Verdict& kept =
      places[used < SnapshotValues::kWays
                 ? used++
                 : values.evictions_++ % SnapshotValues::kWays];
  kept.size = static_cast<uint8_t>(text.size());
  kept.due = due;
  memcpy(kept.text, text.data(), text.size());
  return due;
}

}  // namespace sh
