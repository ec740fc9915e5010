#include "schedule/time_spec.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace sh {
namespace {

ValueList Range(int first, int last, int step = 1) {
  ValueList values;
  for (int v = first; v <= last; v += step) values.push_back(std::to_string(v));
  return values;
}

ValueList Concat(ValueList a, const ValueList& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ExpandCase {
  const char* field;
  int position;
  ValueList expected;
};

TEST(ExpandTimeSpecFieldTest, ExampleTable) {
  const ExpandCase cases[] = {
      {"30", 0, {"30"}},
      {"30", 4, {"30"}},
      {"05", 2, {"5"}},
      {"*", 1, {"0"}},
      {"", 3, {"0"}},
      {"mon", 4, {"0"}},
      {"1,15", 0, {"1", "15"}},
      {"*,5", 0, {"0", "5"}},
      {"1-5", 3, {"1", "2", "3", "4", "5"}},
      {"1-10/3", 0, {"1", "4", "7", "10"}},
      {"20-40/10", 0, {"20", "30", "40"}},
      {"10-20/5/2", 0, {"10", "15", "20"}},
      {"5-1", 0, {}},
      {"-5", 0, Range(0, 5)},
      {"5-", 0, {}},
      {"1-2-3", 0, {"1", "2"}},
      {"*/5-10", 0, Range(0, 10)},
      {"5/2", 0, {"5"}},
      {"*/15", 0, {"0", "15", "30", "45"}},
      {"x*/10", 0, {"0", "10", "20", "30", "40", "50"}},
      {"*/7", 1, {"0", "7", "14", "21"}},
      {"*/5", 2, {"1", "6", "11", "16", "21", "26", "31"}},
      {"*/5", 3, {"1", "6", "11"}},
      {"*/2", 4, {"0", "2", "4", "6"}},
      {"*/2,30", 0, Concat(Range(0, 58, 2), {"30"})},
      // Repeats are kept; order is production order.
      {"1,1", 0, {"1", "1"}},
      {"1-5,3", 0, {"1", "2", "3", "4", "5", "3"}},
      {",", 0, {"0", "0"}},
      // Other white space does not cut: a tab before a number is skipped by
      // the reader, one after it ends the number.
      {"\t7", 0, {"7"}},
      {"7\n", 0, {"7"}},
      {"+8", 0, {"8"}},
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.field << "' @" << c.position);
    EXPECT_EQ(ExpandTimeSpecField(std::string_view(c.field), c.position),
              c.expected);
  }
}

TEST(ExpandTimeSpecFieldTest, AbsentFieldIsEmpty) {
  EXPECT_TRUE(ExpandTimeSpecField(std::nullopt, 0).empty());
}

TEST(ExpandTimeSpecFieldTest, StepsOfZeroContributeNothingAndNeverHang) {
  for (const char* field :
       {"*/", "*/0", "*/x", "1-5/", "1-5/0", "1-5/-2", "0-0/0"}) {
    SCOPED_TRACE(field);
    // '1-5/-2' has the end text '5/', whose step text is empty.
    EXPECT_TRUE(ExpandTimeSpecField(std::string_view(field), 0).empty());
  }
  EXPECT_EQ(ExpandTimeSpecField(std::string_view("*/0,7"), 0),
            ValueList({"7"}));
}

TEST(ExpandTimeSpecFieldTest, HugeNumbersNeitherOverflowNorRunAway) {
  EXPECT_EQ(ExpandTimeSpecField(std::string_view("0-9223372036854775807"), 0),
            Range(0, 59));
  EXPECT_EQ(
      ExpandTimeSpecField(
          std::string_view("50-9223372036854775807/9223372036854775807"), 0),
      ValueList({"50"}));
  EXPECT_EQ(ExpandTimeSpecField(std::string_view("99999999999999999999999"), 0),
            ValueList({"9223372036854775807"}));
  EXPECT_TRUE(ExpandTimeSpecField(std::string_view("60-9223372036854775807"), 0)
                  .empty());
  // Ranges still reach past a field's own bounds up to the largest
  // matchable value.
  EXPECT_EQ(ExpandTimeSpecField(std::string_view("20-30"), 1), Range(20, 30));
}

TEST(ReadIntegerTest, ReadsLikeThePlatform) {
  const std::pair<const char*, int64_t> cases[] = {
      {"05", 5},
      {"7x", 7},
      {"*", 0},
      {"", 0},
      {"mon", 0},
      {"  \t12", 12},
      {"-3", -3},
      {"+4", 4},
      {"- 3", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadInteger(text), expected);
  }
}

TEST(SplitTimeSpecTest, EverySpaceCuts) {
  auto fields = SplitTimeSpec("0  9 * * *");
  ASSERT_TRUE(fields[4].has_value());
  EXPECT_EQ(*fields[0], "0");
  EXPECT_EQ(*fields[1], "");
  EXPECT_EQ(*fields[2], "9");
  EXPECT_EQ(*fields[3], "*");
  EXPECT_EQ(*fields[4], "*");

  auto short_spec = SplitTimeSpec("1 2 3");
  EXPECT_TRUE(short_spec[2].has_value());
  EXPECT_FALSE(short_spec[3].has_value());
  EXPECT_FALSE(short_spec[4].has_value());

  auto extra = SplitTimeSpec("1 2 3 4 5 6 7");
  EXPECT_EQ(*extra[4], "5");
}

// Minute, hour, day of month, month, weekday.
ScheduleSnapshot At(int minute, int hour, int day, int month, int weekday) {
  return {std::to_string(minute), std::to_string(hour), std::to_string(day),
          std::to_string(month), std::to_string(weekday)};
}

struct DueCase {
  const char* spec;
  ScheduleSnapshot at;
  bool due;
};

TEST(IsJobDueTest, Table) {
  // Weekday numbers are counted from the locale's first day; the caller of
  // IsJobDue sees only the number.
  const DueCase cases[] = {
      {"0 9 * * *", At(0, 9, 16, 12, 3), true},
      {"0 9 * * *", At(1, 9, 16, 12, 3), false},
      {"0 9 * * *", At(0, 10, 16, 12, 3), false},
      {"* * * * *", At(37, 23, 31, 12, 6), true},
      {"*,5 * * * *", At(0, 4, 1, 1, 0), true},
      {"*,5 * * * *", At(5, 4, 1, 1, 0), true},
      {"*,5 * * * *", At(6, 4, 1, 1, 0), false},
      // Both day fields must match.
      {"0 12 13 * 5", At(0, 12, 13, 3, 5), true},
      {"0 12 13 * 5", At(0, 12, 13, 4, 1), false},
      {"0 12 13 * 5", At(0, 12, 20, 3, 5), false},
      // Out-of-bounds values never match and are no error.
      {"* * * * 7", At(0, 0, 1, 1, 0), false},
      {"* * 0 * *", At(0, 0, 1, 1, 0), false},
      {"* * * 0 *", At(0, 0, 1, 1, 0), false},
      {"* 24 * * *", At(0, 0, 1, 1, 0), false},
      {"05 * * * *", At(5, 0, 1, 1, 0), true},
      {"00 * * * *", At(0, 0, 1, 1, 0), true},
      // Names read as 0.
      {"0 9 * * mon", At(0, 9, 2, 2, 0), true},
      {"0 9 * * mon", At(0, 9, 3, 2, 1), false},
      {"0 9 * jan *", At(0, 9, 3, 1, 1), false},
      // Two spaces shift the fields: '0', '', '9', '*', '*'.
      {"0  9 * * *", At(0, 0, 9, 5, 2), true},
      {"0  9 * * *", At(0, 9, 9, 5, 2), false},
      {"0  9 * * *", At(0, 0, 10, 5, 2), false},
      // A leading space makes '30' the hour: never due.
      {" 30 2 * * *", At(30, 2, 1, 1, 0), false},
      {" 30 2 * * *", At(0, 23, 2, 1, 0), false},
      // Extra fields are ignored.
      {"0 9 * * * x", At(0, 9, 1, 1, 3), true},
      // A trailing line end makes the weekday field read as 0.
      {"0 9 * * *\n", At(0, 9, 1, 1, 0), true},
      {"0 9 * * *\n", At(0, 9, 1, 1, 3), false},
      // "*" only counts when it is the whole field.
      {"*/5 * * * *", At(10, 1, 1, 1, 1), true},
      {"*/5 * * * *", At(11, 1, 1, 1, 1), false},
      {"* * * * *\t", At(0, 1, 1, 1, 0), true},
      {"* * * * *\t", At(0, 1, 1, 1, 1), false},
      // Fewer than five fields: never due.
      {"* * * *", At(0, 0, 1, 1, 0), false},
      {"", At(0, 0, 1, 1, 0), false},
      // Steps and ranges.
      {"30 2 * * 1-5", At(30, 2, 14, 12, 1), true},
      {"30 2 * * 1-5", At(30, 2, 13, 12, 0), false},
      {"*/15 * * * *", At(45, 3, 1, 1, 0), true},
      {"* * */5 * *", At(0, 3, 1, 1, 0), true},
      {"* * */5 * *", At(0, 3, 5, 1, 0), false},
      {"* * * */5 *", At(0, 3, 5, 11, 0), true},
      {"* * * */5 *", At(0, 3, 5, 10, 0), false},
  };
  for (const DueCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "'" << c.spec << "' at " << c.at.minute << " " << c.at.hour
                 << " " << c.at.day_of_month << " " << c.at.month << " "
                 << c.at.weekday);
    EXPECT_EQ(IsJobDue(std::string_view(c.spec), c.at), c.due);
  }
}

TEST(IsJobDueTest, AbsentSpecIsNeverDue) {
  EXPECT_FALSE(IsJobDue(std::nullopt, At(0, 0, 1, 1, 0)));
}

// Weekday numbers for a locale whose week starts on Sunday and one whose week
// starts on Monday: '1-5' is Monday..Friday in the first, Tuesday..Saturday
// in the second.
TEST(IsJobDueTest, WeekdayRangeDependsOnFirstDayOfWeek) {
  const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int first_weekday : {0, 1}) {
    for (int day = 0; day < 7; ++day) {  // 0 = Sunday
      int number = (day - first_weekday + 7) % 7;
      bool due = IsJobDue("0 9 * * 1-5", At(0, 9, 1, 1, number));
      bool expected =
          first_weekday == 0 ? (day >= 1 && day <= 5) : (day >= 2 && day <= 6);
      EXPECT_EQ(due, expected) << days[day] << " first=" << first_weekday;
    }
  }
}

// The membership shortcut must agree with the full list for odd snapshots.
TEST(IsJobDueTest, AgreesWithExpandedListsForUnusualSnapshotText) {
  ScheduleSnapshot odd = At(5, 9, 1, 1, 0);
  odd.minute = "05";  // never produced by "%ld"
  EXPECT_FALSE(IsJobDue("05 9 * * *", odd));
  EXPECT_TRUE(IsJobDue("* 9 * * *", odd));
  odd.minute = "99";
  EXPECT_FALSE(IsJobDue("0-99 9 * * *", odd));  // expansion stops past 59
  EXPECT_TRUE(IsJobDue("99 9 * * *", odd));
}

struct NotesCase {
  const char* spec;
  std::vector<std::pair<TimeNoteCode, std::string>> notes;  // code, piece
};

// The notes of the whole text, then each field's in field order.
std::vector<std::pair<TimeNoteCode, std::string>> NotesOf(
    const TimeSpecParse& parse) {
  std::vector<std::pair<TimeNoteCode, std::string>> notes;
  for (const TimeNote& note : parse.notes) {
    notes.push_back({note.code, std::string(note.piece)});
  }
  for (const auto& field : parse.fields) {
    if (!field) continue;
    for (const TimeNote& note : field->notes) {
      notes.push_back({note.code, std::string(note.piece)});
    }
  }
  return notes;
}

TEST(ParseTimeSpecTest, NotesEverySurpriseInReadingOrder) {
  using C = TimeNoteCode;
  const NotesCase cases[] = {
      {"0 9 * * 1-5", {}},
      {"*/15 0-23/2 1,15 * *", {}},
      {"0 9 * *", {{C::kTooFewFields, ""}}},
      {"0 9 * * * x y", {{C::kTooManyFields, "x y"}}},
      {" 30 2 * * *",
       {{C::kTooManyFields, "*"}, {C::kStraySpace, ""}, {C::kEmptyItem, ""}}},
      {"0 9 * * mon", {{C::kNotANumber, "mon"}}},
      {"*,5 * * * *", {{C::kStarInList, "*,5"}}},
      {"1,,2 * * * *", {{C::kEmptyItem, "1,,2"}}},
      {"1-2-3 * * * *", {{C::kTextAfterSecondDash, ""}}},
      {"1-9/2/3 * * * *", {{C::kTextAfterSecondSlash, ""}}},
      {"x*/5/2 * * * *",
       {{C::kTextBeforeStarStep, ""}, {C::kTextAfterSecondSlash, ""}}},
      {"-5 * * * *", {{C::kRangeFromZero, ""}}},
      {"5- * * * *", {{C::kRangeWithoutEnd, ""}}},
      {"5-1/0 * * * *", {{C::kStepBelowOne, "0"}, {C::kRangeBackwards, ""}}},
      {"a-b/c * * * *",
       {{C::kNotANumber, "a"}, {C::kNotANumber, "b"}, {C::kStepBelowOne, "c"}}},
      {"5/2 * * * *", {{C::kNotAStep, "2"}}},
      {"0 9\t1 * * *", {{C::kTab, ""}, {C::kNotANumber, "9\t1"}}},
      {"0 9 * * 1\n", {{C::kLineEnd, ""}, {C::kNotANumber, "1\n"}}},
  };
  for (const NotesCase& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(NotesOf(ParseTimeSpec(c.spec)), c.notes);
  }
}

TEST(ParseTimeSpecTest, ItemsAreWhatTheRuleExpands) {
  const TimeSpecParse parse = ParseTimeSpec("1-10/3,*/20,7 * 5-3 x*/4 mon");
  EXPECT_EQ(parse.part_count, 5);
  ASSERT_TRUE(parse.fields[0].has_value());
  const std::vector<TimeItem>& items = parse.fields[0]->items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].kind, TimeItemKind::kRange);
  EXPECT_EQ(items[0].start, 1);
  EXPECT_EQ(items[0].end, 10);
  EXPECT_EQ(items[0].step, 3);
  EXPECT_EQ(items[1].kind, TimeItemKind::kEveryStep);
  EXPECT_EQ(items[1].start, 0);
  EXPECT_EQ(items[1].end, 59);
  EXPECT_EQ(items[1].step, 20);
  EXPECT_EQ(items[2].kind, TimeItemKind::kNumber);
  EXPECT_EQ(items[2].start, 7);
  EXPECT_TRUE(parse.fields[1]->any);
  EXPECT_TRUE(parse.fields[1]->items.empty());
  EXPECT_EQ(parse.fields[3]->items[0].start, 1);  // "*/" of a month
  EXPECT_EQ(parse.fields[3]->items[0].end, 12);
}

}  // namespace
}  // namespace sh
