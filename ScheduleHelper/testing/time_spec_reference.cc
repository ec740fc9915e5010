#include "testing/time_spec_reference.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace sh::reference {
namespace {

constexpr int64_t kLargest = 59;  // no snapshot field is larger
constexpr int64_t kStarFirst[] = {0, 0, 1, 1, 0};
constexpr int64_t kStarLast[] = {59, 23, 31, 12, 6};

int64_t Number(std::string_view text) {
  const std::string copy(text);
  return std::strtoll(copy.c_str(), nullptr, 10);
}

std::vector<std::string_view> Cut(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

void AddRange(int64_t start, int64_t end, int64_t step,
              std::vector<std::string>* values) {
  if (step < 1) return;
  end = std::min(end, kLargest);
  // In unsigned steps so that a huge step cannot overflow.
  for (int64_t v = start; v <= end;) {
    values->push_back(std::to_string(v));
    if (static_cast<uint64_t>(end) - static_cast<uint64_t>(v) <
        static_cast<uint64_t>(step)) {
      break;
    }
    v += step;
  }
}

}  // namespace

std::vector<std::string> ExpandField(std::optional<std::string_view> field,
                                     int position) {
  std::vector<std::string> values;
  if (!field) return values;
  for (std::string_view item : Cut(*field, ',')) {
    if (item.find('-') != std::string_view::npos) {
      const std::vector<std::string_view> dash = Cut(item, '-');
      const std::vector<std::string_view> slash = Cut(dash[1], '/');
      const int64_t step = slash.size() > 1 ? Number(slash[1]) : 1;
      AddRange(Number(dash[0]), Number(slash[0]), step, &values);
    } else if (item.find("*/") != std::string_view::npos) {
      AddRange(kStarFirst[position], kStarLast[position],
               Number(Cut(item, '/')[1]), &values);
    } else {
      values.push_back(std::to_string(Number(item)));
    }
  }
  return values;
}

bool IsDue(std::optional<std::string_view> time_spec,
           const ScheduleSnapshot& snapshot) {
  if (!time_spec) return false;
  const std::vector<std::string_view> parts = Cut(*time_spec, ' ');
  const std::string* values[] = {&snapshot.minute, &snapshot.hour,
                                 &snapshot.day_of_month, &snapshot.month,
                                 &snapshot.weekday};
  for (int p = 0; p < 5; ++p) {
    if (p >= static_cast<int>(parts.size())) return false;
    if (parts[p] == "*") continue;
    const std::vector<std::string> list = ExpandField(parts[p], p);
    if (std::find(list.begin(), list.end(), *values[p]) == list.end()) {
      return false;
    }
  }
  return true;
}

}  // namespace sh::reference
