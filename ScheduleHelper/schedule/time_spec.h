// Time specifications: five fields (minute, hour, day of month, month, day
// of week) judged against one local minute by string equality. This file
// holds the grammar: how a text is cut into fields, items and numbers, and
// every surprise a reader of the text may meet. The helper judges the
// compiled form (compiled_time.h); the tools word the surprises.
#ifndef SCHEDULEHELPER_SCHEDULE_TIME_SPEC_H_
#define SCHEDULEHELPER_SCHEDULE_TIME_SPEC_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sh {

// One local minute as decimal strings without leading zeros, all from one
// clock reading. `weekday` counts from "0" at the first day of the user's
// week.
struct ScheduleSnapshot {
  std::string minute, hour, day_of_month, month, weekday;
};

// The strings one field allows, in the order produced, repeats kept.
using ValueList = std::vector<std::string>;

enum TimeSpecPosition : int {
  kMinutePosition = 0,
  kHourPosition = 1,
  kDayOfMonthPosition = 2,
  kMonthPosition = 3,
  kDayOfWeekPosition = 4,
};
constexpr int kTimeSpecFieldCount = 5;

// Start and end of the "*/" stepped form at each position.
struct FieldBounds {
  int64_t first, last;
};
constexpr FieldBounds kFieldBounds[kTimeSpecFieldCount] = {
    {0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 6}};

// Expansion never goes past this value: no snapshot field is larger, so
// later values could never match and would only cost time.
constexpr int64_t kLargestMatchableValue = 59;

// Reads a number the way the platform's string-to-integer does: leading
// white space skipped, optional sign, digits up to the first non-digit;
// no number reads as 0; beyond 64 bits clamps to the largest (or smallest)
// 64-bit value.
int64_t ReadInteger(std::string_view text);

// Cuts `text` at every single space; parts 0..4 are the fields, later parts
// are ignored, missing parts are nullopt (absent).
std::array<std::optional<std::string_view>, kTimeSpecFieldCount> SplitTimeSpec(
    std::string_view time_spec);

// How an item of a field is read.
enum class TimeItemKind : uint8_t {
  kNumber,     // one value, however large or negative
  kRange,      // "A-B" or "A-B/S": A, A+S, ... up to B
  kEveryStep,  // any item holding "*/" (and no '-'): the field's bounds by S
};

// One item of a field (the text between commas) and the pieces it was read
// from. Pieces past what the grammar reads are ignored (see TimeNoteCode).
struct TimeItem {
  TimeItemKind kind = TimeItemKind::kNumber;
  std::string_view text;        // the whole item
  std::string_view start_text;  // kNumber: the item; kRange: before '-'
  std::string_view end_text;    // kRange: after '-', before any '/'
  std::optional<std::string_view> step_text;  // after the first '/'
  int64_t start = 0, end = 0, step = 1;
};

// Reads one item at `position` (which only selects the bounds of "*/").
TimeItem ParseTimeItem(std::string_view item, int position);

// Calls `visit` with each item of `field`, cut at every comma, in order.
template <typename Visit>
void ForEachTimeItem(std::string_view field, int position, Visit&& visit) {
  while (true) {
    size_t comma = 0;
    while (comma < field.size() && field[comma] != ',') ++comma;
    visit(ParseTimeItem(field.substr(0, comma), position));
    if (comma == field.size()) return;
    field.remove_prefix(comma + 1);
  }
}

// Calls `visit` with each value `item` allows, in order, repeats kept. A
// number is its value; ranges and steps stop past kLargestMatchableValue,
// and a step below 1 yields nothing (it could never reach the end).
template <typename Visit>
void ForEachTimeValue(const TimeItem& item, Visit&& visit) {
  if (item.kind == TimeItemKind::kNumber) {  // not bounded: one value
    visit(item.start);
    return;
  }
  if (item.step < 1) return;
  const int64_t last = std::min(item.end, kLargestMatchableValue);
  for (int64_t v = item.start; v <= last; v += item.step) {
    visit(v);
    if (item.step > last - v) break;  // the next value would pass `last`
  }
}

// The ValueList of one field (absent gives an empty list). `position` only
// selects the bounds of the "*/" form.
ValueList ExpandTimeSpecField(std::optional<std::string_view> field,
                              int position);

// Where a text departs from what its writer likely meant, as the grammar
// sees it; the tools word each one.
enum class TimeNoteCode : uint8_t {
  // Of the whole text.
  kTooFewFields,   // fewer than five parts: never due
  kTooManyFields,  // more than five parts: `piece` is what is ignored
  kStraySpace,     // a leading, trailing or doubled space
  // Of a field (`item` is the field's text).
  kTab,      // a tab stays inside the field
  kLineEnd,  // so does a line end
  // Of an item (`item` is its text, `piece` the part concerned).
  kTextAfterSecondDash,   // "1-2-3"
  kTextAfterSecondSlash,  // "1-5/2/3", "*/2/3"
  kTextBeforeStarStep,    // "x*/5"
  kRangeFromZero,         // "-5": the start is empty, not a minus sign
  kRangeWithoutEnd,       // "5-": adds nothing
  kRangeBackwards,        // "5-1": adds nothing
  kStepBelowOne,          // "*/0": adds nothing; `piece` is the step
  kStarInList,            // "*,5": '*' is every value only as the field
  kEmptyItem,             // "" or "1,,2": reads as 0
  kNotAStep,              // "5/2": `piece` is the text after '/'
  kNotANumber,            // `piece` is no plain number ("mon", "05x")
};

struct TimeNote {
  TimeNoteCode code;
  std::string_view item;
  std::string_view piece;
};

// One field of a parsed text.
struct TimeFieldParse {
  std::string_view text;
  bool any = false;             // exactly "*": every value; no items
  std::vector<TimeItem> items;  // in order
  std::vector<TimeNote> notes;  // the field's, then each item's in order
};

// A whole time text as the grammar reads it.
struct TimeSpecParse {
  int part_count = 0;  // parts the text is cut into at spaces
  std::array<std::optional<TimeFieldParse>, kTimeSpecFieldCount> fields;
  std::vector<TimeNote> notes;  // of the whole text, in the order above
};

// Parses `time_spec` into fields, items and notes. Borrowed views of
// `time_spec`, which must outlive the result.
TimeSpecParse ParseTimeSpec(std::string_view time_spec);

// True when every field allows the snapshot's value or is exactly "*".
// An absent spec is never due. Answers for any text in `snapshot`, also
// text no clock writes ("05", "99").
bool IsJobDue(std::optional<std::string_view> time_spec,
              const ScheduleSnapshot& snapshot);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_TIME_SPEC_H_
