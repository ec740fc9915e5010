#include "schedule/time_spec.h"

#include <limits>

#include "schedule/compiled_time.h"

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

bool Holds(std::string_view text, char c) {
  return Find(text, c) < text.size();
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

// Whether `separator` stands in `text` twice or more.
bool HoldsTwice(std::string_view text, char separator) {
  const size_t first = Find(text, separator);
  return first < text.size() && Holds(text.substr(first + 1), separator);
}

bool IsPlainNumber(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The notes of one item, in the order a reader meets them.
void AddItemNotes(const TimeItem& item, std::string_view field,
                  std::vector<TimeNote>* notes) {
  const std::string_view text = item.text;
  auto note = [&](TimeNoteCode code, std::string_view piece = {}) {
    notes->push_back({code, text, piece});
  };
  auto number = [&](std::string_view piece) {
    if (!IsPlainNumber(piece)) note(TimeNoteCode::kNotANumber, piece);
  };
  auto step = [&](std::string_view piece) {
    if (ReadInteger(piece) >= 1) {
      number(piece);
    } else {
      note(TimeNoteCode::kStepBelowOne, piece);
    }
  };
  switch (item.kind) {
    case TimeItemKind::kRange: {
      const std::string_view after_dash = text.substr(Find(text, '-') + 1);
      if (Holds(after_dash, '-')) note(TimeNoteCode::kTextAfterSecondDash);
      if (HoldsTwice(FirstPiece(after_dash, '-'), '/')) {
        note(TimeNoteCode::kTextAfterSecondSlash);
      }
      if (item.start_text.empty()) {
        note(TimeNoteCode::kRangeFromZero);
      } else {
        number(item.start_text);
      }
      if (item.end_text.empty()) {
        note(TimeNoteCode::kRangeWithoutEnd);
      } else {
        number(item.end_text);
      }
      if (item.step_text) step(*item.step_text);
      if (!item.end_text.empty() && item.start > item.end) {
        note(TimeNoteCode::kRangeBackwards);
      }
      return;
    }
    case TimeItemKind::kEveryStep:
      if (text.find("*/") > 0) note(TimeNoteCode::kTextBeforeStarStep);
      if (HoldsTwice(text, '/')) note(TimeNoteCode::kTextAfterSecondSlash);
      step(*item.step_text);
      return;
    case TimeItemKind::kNumber:
      if (!text.empty() && text[0] == '*') {
        notes->push_back({TimeNoteCode::kStarInList, text, field});
      } else if (text.empty()) {
        notes->push_back({TimeNoteCode::kEmptyItem, text, field});
      } else if (Holds(text, '/')) {
        note(TimeNoteCode::kNotAStep, text.substr(Find(text, '/') + 1));
      } else {
        number(text);
      }
      return;
  }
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

TimeItem ParseTimeItem(std::string_view text, int position) {
  TimeItem item;
  item.text = text;
  const size_t dash = Find(text, '-');
  if (dash < text.size()) {
    item.kind = TimeItemKind::kRange;
    item.start_text = text.substr(0, dash);
    item.end_text = FirstPiece(text.substr(dash + 1), '-');
    if (Holds(item.end_text, '/')) {
      item.step_text = SecondPiece(item.end_text, '/');
      item.end_text = FirstPiece(item.end_text, '/');
      item.step = ReadInteger(*item.step_text);
    }
    item.start = ReadInteger(item.start_text);
    item.end = ReadInteger(item.end_text);
    return item;
  }
  if (text.find("*/") != std::string_view::npos) {
    item.kind = TimeItemKind::kEveryStep;
    item.step_text = SecondPiece(text, '/');
    item.start = kFieldBounds[position].first;
    item.end = kFieldBounds[position].last;
    item.step = ReadInteger(*item.step_text);
    return item;
  }
  item.start_text = text;
  item.start = item.end = ReadInteger(text);
  return item;
}

ValueList ExpandTimeSpecField(std::optional<std::string_view> field,
                              int position) {
  ValueList values;
  if (!field) return values;
  ForEachTimeItem(*field, position, [&](const TimeItem& item) {
    ForEachTimeValue(item,
                     [&](int64_t v) { values.push_back(std::to_string(v)); });
  });
  return values;
}

TimeSpecParse ParseTimeSpec(std::string_view time_spec) {
  TimeSpecParse parse;
  parse.part_count = 1;
  size_t fifth_space = std::string_view::npos;
  for (size_t i = 0; i < time_spec.size(); ++i) {
    if (time_spec[i] != ' ') continue;
    if (++parse.part_count == kTimeSpecFieldCount + 1) fifth_space = i;
  }
  if (parse.part_count < kTimeSpecFieldCount) {
    parse.notes.push_back({TimeNoteCode::kTooFewFields, time_spec, {}});
  } else if (parse.part_count > kTimeSpecFieldCount) {
    parse.notes.push_back({TimeNoteCode::kTooManyFields, time_spec,
                           time_spec.substr(fifth_space + 1)});
  }
  if (time_spec.starts_with(' ') || time_spec.ends_with(' ') ||
      time_spec.find("  ") != std::string_view::npos) {
    parse.notes.push_back({TimeNoteCode::kStraySpace, time_spec, {}});
  }
  const auto texts = SplitTimeSpec(time_spec);
  for (int p = 0; p < kTimeSpecFieldCount; ++p) {
    if (!texts[p]) continue;
    TimeFieldParse& field = parse.fields[p].emplace();
    field.text = *texts[p];
    field.any = field.text == kAnyValue;
    if (field.any) continue;
    if (Holds(field.text, '\t')) {
      field.notes.push_back({TimeNoteCode::kTab, field.text, {}});
    }
    if (field.text.find_first_of("\n\r") != std::string_view::npos) {
      field.notes.push_back({TimeNoteCode::kLineEnd, field.text, {}});
    }
    ForEachTimeItem(field.text, p, [&](const TimeItem& item) {
      field.items.push_back(item);
      AddItemNotes(item, field.text, &field.notes);
    });
  }
  return parse;
}

bool IsJobDue(std::optional<std::string_view> time_spec,
              const ScheduleSnapshot& snapshot) {
  if (!time_spec) return false;
  if (const std::optional<MinuteFields> minute = MinuteFieldsOf(snapshot)) {
    return Matches(CompileTime(time_spec), *minute);
  }
  // Text no clock writes: the rule itself, over the full lists.
  const auto fields = SplitTimeSpec(*time_spec);
  const std::string* values[kTimeSpecFieldCount] = {
      &snapshot.minute, &snapshot.hour, &snapshot.day_of_month, &snapshot.month,
      &snapshot.weekday};
  for (int p = 0; p < kTimeSpecFieldCount; ++p) {
    if (!fields[p]) return false;
    if (*fields[p] == kAnyValue) continue;
    const ValueList list = ExpandTimeSpecField(fields[p], p);
    if (std::find(list.begin(), list.end(), *values[p]) == list.end()) {
      return false;
    }
  }
  return true;
}

}  // namespace sh
