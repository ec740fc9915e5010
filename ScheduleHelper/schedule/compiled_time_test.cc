#include "schedule/compiled_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "schedule/snapshot.h"
#include "testing/time_spec_reference.h"

namespace sh {
namespace {

uint64_t Bits(std::initializer_list<int> values) {
  uint64_t bits = 0;
  for (int v : values) bits |= uint64_t{1} << v;
  return bits;
}

std::array<uint64_t, kTimeSpecFieldCount> SetsOf(const CompiledTime& time) {
  std::array<uint64_t, kTimeSpecFieldCount> sets;
  for (int p = 0; p < kTimeSpecFieldCount; ++p) sets[p] = time.Allowed(p);
  return sets;
}

TEST(CompileTimeTest, EachFieldBecomesTheSetOfItsValues) {
  // A lone '*' fills its field's width.
  const uint64_t m = ~uint64_t{0}, h = 0xffffffff, d = ~uint64_t{0},
                 mo = 0xffff, w = 0xff;
  const struct {
    const char* spec;
    std::array<uint64_t, kTimeSpecFieldCount> expected;
  } cases[] = {
      {"30 2 * * 1-5", {Bits({30}), Bits({2}), d, mo, Bits({1, 2, 3, 4, 5})}},
      {"*/20 0-23/12 1,15 */5 0",
       {Bits({0, 20, 40}), Bits({0, 12}), Bits({1, 15}), Bits({1, 6, 11}),
        Bits({0})}},
      // Out of a field's range: never shown, never kept.
      {"60 24 0 13 7", {0, 0, 0, 0, 0}},
      {"0-59 0-59 0-59 0-59 0-59",
       {(uint64_t{1} << 60) - 1, (uint64_t{1} << 24) - 1,
        ((uint64_t{1} << 32) - 1) & ~uint64_t{1}, 0x1ffe, 0x7f}},
      // '*' in a list reads as 0; names and empty items too.
      {"*,5 mon  * *", {Bits({0, 5}), Bits({0}), 0, mo, w}},
      {"-3 5-1 */0 1-5/0 -1", {Bits({0, 1, 2, 3}), 0, 0, 0, Bits({0, 1})}},
      {"0-9223372036854775807/9223372036854775807 99999999999999999999 * * *",
       {Bits({0}), 0, d, mo, w}},
      // Fewer than five fields: the missing ones allow nothing.
      {"* * *", {m, h, d, 0, 0}},
      {"", {Bits({0}), 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(SetsOf(CompileTime(std::string_view(c.spec))), c.expected);
  }
  EXPECT_EQ(CompileTime(std::nullopt), CompiledTime{});
  EXPECT_EQ(sizeof(CompiledTime), 24u);
}

MinuteFields Fields(int minute, int hour, int day, int month, int weekday) {
  MinuteFields fields;
  fields.values = {static_cast<uint8_t>(minute), static_cast<uint8_t>(hour),
                   static_cast<uint8_t>(day), static_cast<uint8_t>(month),
                   static_cast<uint8_t>(weekday)};
  return fields;
}

TEST(MatchesTest, EveryFieldMustAllowItsValue) {
  const CompiledTime time = CompileTime("30 2 13 * 5");
  EXPECT_TRUE(Matches(time, Fields(30, 2, 13, 6, 5)));
  EXPECT_FALSE(Matches(time, Fields(31, 2, 13, 6, 5)));
  EXPECT_FALSE(Matches(time, Fields(30, 3, 13, 6, 5)));
  EXPECT_FALSE(Matches(time, Fields(30, 2, 14, 6, 5)));
  EXPECT_FALSE(Matches(time, Fields(30, 2, 13, 6, 4)));
  // A value no clock shows is allowed by a lone '*' only.
  MinuteFields odd = Fields(30, 2, 13, 6, 5);
  odd.values[kMonthPosition] = MinuteFields::kNoClockValue[kMonthPosition];
  EXPECT_TRUE(Matches(time, odd));
  EXPECT_FALSE(Matches(CompileTime("30 2 13 0-59 5"), odd));
  // A copy judges as the original.
  const CompiledTime copy = time;
  EXPECT_TRUE(Matches(copy, Fields(30, 2, 13, 6, 5)));
}

TEST(MinuteFieldsTest, TheSnapshotAsNumbers) {
  for (int first_weekday : {0, 1, 6}) {
    for (int weekday = 0; weekday < 7; ++weekday) {
      LocalTime local;
      local.minute = 7 * weekday;
      local.hour = 3 * weekday;
      local.day = 31 - weekday;
      local.month = 12 - weekday;
      local.weekday = weekday;
      const ScheduleSnapshot snapshot =
          SnapshotFromLocalTime(local, first_weekday);
      const std::optional<MinuteFields> read = MinuteFieldsOf(snapshot);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->values, MinuteFieldsOf(local, first_weekday).values);
      EXPECT_EQ(read->values[kDayOfWeekPosition], std::stoi(snapshot.weekday));
    }
  }
  ScheduleSnapshot odd{"05", "1", "1", "1", "0"};
  EXPECT_FALSE(MinuteFieldsOf(odd).has_value());
  odd.minute = "60";
  EXPECT_FALSE(MinuteFieldsOf(odd).has_value());
  odd.minute = "";
  EXPECT_FALSE(MinuteFieldsOf(odd).has_value());
  odd.minute = "59";
  EXPECT_TRUE(MinuteFieldsOf(odd).has_value());
  odd.hour = "24";  // a number, but out of the hour's range
  EXPECT_FALSE(MinuteFieldsOf(odd).has_value());
}

// Time texts from the pieces the grammar treats apart: numbers in and out
// of every field's range, signs, names, '*' alone and inside items, ranges,
// steps, repeats, empty items and fields, extra fields, tabs and line ends.
class SpecMaker {
 public:
  explicit SpecMaker(uint32_t seed) : random_(seed) {}

  std::string Spec() {
    std::string spec;
    const int fields = Pick({3, 4, 5, 5, 5, 5, 5, 5, 6, 7});
    for (int f = 0; f < fields; ++f) {
      if (f > 0) spec += Chance(8) ? "  " : " ";
      spec += Field();
    }
    if (Chance(12)) spec = " " + spec;
    if (Chance(12)) spec += Chance(2) ? " " : "\n";
    return spec;
  }

 private:
  bool Chance(int one_in) { return random_() % one_in == 0; }
  int Pick(std::initializer_list<int> values) {
    return values.begin()[random_() % values.size()];
  }
  std::string Text(std::initializer_list<const char*> values) {
    return values.begin()[random_() % values.size()];
  }
  std::string Number() {
    if (Chance(10)) {
      return Text({"", "05", "mon", "+3", "-2", "\t7", "7x",
                   "99999999999999999999", "9223372036854775807"});
    }
    return std::to_string(Pick({0,  1,  2,  5,  6,  7,  11, 12, 13, 15, 23,
                                24, 29, 30, 31, 32, 45, 58, 59, 60, 61, 100}));
  }
  std::string Item() {
    switch (random_() % 9) {
      case 0:
      case 1:
        return Number();
      case 2:
      case 3:
        return Number() + "-" + Number();
      case 4:
        return Number() + "-" + Number() + "/" + Number();
      case 5:
        return "*/" + Number();
      case 6:
        return Text({"*", "x*/10", "5/2", "1-2-3", "*/2/3", "-5", "5-",
                     "1-10/3/2", "*5", "*/-1", "0-0/0"});
      case 7:
        return Number() + "-" + Number() + "/" + Number() + "," + Number();
      default:
        return "*/" + Number() + "," + Number();
    }
  }
  std::string Field() {
    if (Chance(3)) return "*";
    std::string field = Item();
    for (int n = Pick({0, 0, 0, 1, 2}); n > 0; --n) {
      field += ',';  // not "," + Item(): GCC 12 warns (-Wrestrict)
      field += Item();
    }
    return field;
  }

  std::mt19937 random_;
};

// Minutes a clock shows, spread over every field's range.
std::vector<ScheduleSnapshot> ClockSnapshots(uint32_t seed, int count) {
  std::mt19937 random(seed);
  std::vector<ScheduleSnapshot> snapshots;
  for (int i = 0; i < count; ++i) {
    LocalTime local;
    local.minute = static_cast<int>(random() % 60);
    local.hour = static_cast<int>(random() % 24);
    local.day = 1 + static_cast<int>(random() % 31);
    local.month = 1 + static_cast<int>(random() % 12);
    local.weekday = static_cast<int>(random() % 7);
    snapshots.push_back(
        SnapshotFromLocalTime(local, static_cast<int>(random() % 7)));
  }
  return snapshots;
}

// The compiled judging against the plain reading of the rules (expanded
// strings compared with the snapshot's): every generated text at every
// minute sampled, and each field's set against its list at every value.
TEST(CompiledTimeDifferentialTest, AgreesWithThePlainRuleOnEveryCase) {
  SpecMaker maker(20261217);
  const std::vector<ScheduleSnapshot> snapshots = ClockSnapshots(7, 120);
  int due = 0, judged = 0, failures = 0;
  for (int n = 0; n < 4000 && failures < 10; ++n) {
    const std::string spec = maker.Spec();
    const CompiledTime compiled = CompileTime(spec);
    const auto fields = SplitTimeSpec(spec);
    for (int p = 0; p < kTimeSpecFieldCount; ++p) {
      const std::vector<std::string> list =
          reference::ExpandField(fields[p], p);
      ASSERT_EQ(ExpandTimeSpecField(fields[p], p), list)
          << ::testing::PrintToString(spec) << " field " << p;
      // Every value a clock shows in this field.
      for (int v = static_cast<int>(kFieldBounds[p].first);
           v <= kFieldBounds[p].last; ++v) {
        const bool allows =
            fields[p] &&
            (*fields[p] == "*" || std::find(list.begin(), list.end(),
                                            std::to_string(v)) != list.end());
        if (((compiled.Allowed(p) >> v) & 1) != allows) {
          ADD_FAILURE() << ::testing::PrintToString(spec) << " field " << p
                        << " value " << v;
          ++failures;
        }
      }
    }
    for (const ScheduleSnapshot& snapshot : snapshots) {
      const bool expected = reference::IsDue(spec, snapshot);
      const std::optional<MinuteFields> minute = MinuteFieldsOf(snapshot);
      ASSERT_TRUE(minute.has_value());
      if (Matches(compiled, *minute) != expected ||
          IsJobDue(spec, snapshot) != expected) {
        ADD_FAILURE() << ::testing::PrintToString(spec) << " at "
                      << snapshot.minute << " " << snapshot.hour << " "
                      << snapshot.day_of_month << " " << snapshot.month << " "
                      << snapshot.weekday;
        ++failures;
      }
      due += expected;
      ++judged;
    }
  }
  // The table reaches both answers.
  EXPECT_GT(due, judged / 1000);
  EXPECT_LT(due, judged / 2);
}

// Text no clock writes in a snapshot still gets the plain rule's answer.
TEST(CompiledTimeDifferentialTest, IsJobDueAgreesForSnapshotsNoClockWrites) {
  SpecMaker maker(99);
  const char* odd_values[] = {"05", "", "-1", "60", "99", "+5", "7"};
  std::mt19937 random(3);
  for (int n = 0; n < 2000; ++n) {
    const std::string spec = maker.Spec();
    ScheduleSnapshot snapshot = ClockSnapshots(n, 1)[0];
    std::string* fields[] = {&snapshot.minute, &snapshot.hour,
                             &snapshot.day_of_month, &snapshot.month,
                             &snapshot.weekday};
    *fields[random() % 5] = odd_values[random() % 7];
    EXPECT_EQ(IsJobDue(spec, snapshot), reference::IsDue(spec, snapshot))
        << ::testing::PrintToString(spec);
  }
}

}  // namespace
}  // namespace sh
