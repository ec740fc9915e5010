#include "inspect.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "SHAppDelegate.h"
#include "check.h"
#include "schedule/schedule_file.h"
#include "schedule/snapshot.h"
#include "schedule/time_spec.h"

namespace sh::inspect {
namespace {

namespace chrono = std::chrono;

constexpr int64_t kMinute = 60;
constexpr int kMinutesPerDay = 24 * 60;
// Far enough back that the local clock there shows an earlier minute in any
// zone (offsets stay within +-26 hours).
constexpr int64_t kSearchBackSeconds = 27 * 3600;

const char* const kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed",
                                      "Thu", "Fri", "Sat"};
const char* const kLongWeekdayNames[7] = {"Sunday",    "Monday",   "Tuesday",
                                          "Wednesday", "Thursday", "Friday",
                                          "Saturday"};
const char* const kMonthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr",
                                     "May", "Jun", "Jul", "Aug", "Sep",
                                     "Oct", "Nov", "Dec"};
const char* const kFieldNames[5] = {"minute", "hour", "day of month", "month",
                                    "day of week"};

chrono::sys_days DaysOf(int year, int month, int day) {
  return chrono::sys_days(chrono::year(year) /
                          chrono::month(static_cast<unsigned>(month)) /
                          chrono::day(static_cast<unsigned>(day)));
}

LocalMinute MinuteOf(const LocalTime& local) {
  return {local.year, local.month, local.day, local.hour, local.minute};
}

LocalTime LocalAt(Env* env, int64_t seconds) {
  return env->ToLocalTime(seconds * 1000000);
}

bool SameDate(const LocalTime& a, const LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

int MinuteOfDay(const LocalTime& local) {
  return local.hour * 60 + local.minute;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

bool IsPlainNumber(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// The values each field may allow, 0..59: exactly "*" allows all, otherwise
// the entries of the field's ValueList. Used only to pass over minutes that
// cannot be due; IsJobDue still judges every minute that is listed.
struct FieldMasks {
  std::array<std::array<bool, 60>, kTimeSpecFieldCount> allows{};
  bool Empty(int position) const {
    const auto& a = allows[position];
    return std::none_of(a.begin(), a.end(), [](bool b) { return b; });
  }
};

FieldMasks MasksOf(std::string_view time_spec) {
  FieldMasks masks;
  auto fields = SplitTimeSpec(time_spec);
  for (int p = 0; p < kTimeSpecFieldCount; ++p) {
    auto& allows = masks.allows[p];
    if (fields[p] && *fields[p] == "*") {
      allows.fill(true);
      continue;
    }
    for (const std::string& value : ExpandTimeSpecField(fields[p], p)) {
      if (!IsPlainNumber(value) || value.size() > 2) continue;
      int v = std::stoi(value);
      if (std::to_string(v) == value && v < 60) allows[v] = true;
    }
  }
  return masks;
}

bool DayMayMatch(const FieldMasks& masks, const LocalTime& local,
                 int first_weekday) {
  const ScheduleSnapshot s = SnapshotFromLocalTime(local, first_weekday);
  return masks.allows[kDayOfMonthPosition][local.day % 60] &&
         masks.allows[kMonthPosition][local.month % 60] &&
         masks.allows[kDayOfWeekPosition][ReadInteger(s.weekday) % 60];
}

// Sorted in-bounds values of a ValueList, and those out of bounds.
void SortValues(const ValueList& values, int position, std::vector<int>* in,
                std::vector<int64_t>* out) {
  std::set<int64_t> seen;
  for (const std::string& value : values) seen.insert(ReadInteger(value));
  const FieldBounds& b = kFieldBounds[position];
  for (int64_t v : seen) {
    if (v >= b.first && v <= b.last) {
      in->push_back(static_cast<int>(v));
    } else {
      out->push_back(v);
    }
  }
}

// "0, 15, 30" or "9-17" or "1-5, 10": runs of three or more joined.
template <typename T, typename Name>
std::string ListOf(const std::vector<T>& values, Name name) {
  std::string text;
  for (size_t i = 0; i < values.size();) {
    size_t j = i;
    while (j + 1 < values.size() && values[j + 1] == values[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    if (j - i >= 2) {
      text += name(values[i]) + "-" + name(values[j]);
      i = j + 1;
    } else {
      text += name(values[i]);
      ++i;
    }
  }
  return text;
}

template <typename T>
std::string NumberList(const std::vector<T>& values) {
  return ListOf(values, [](T v) { return std::to_string(v); });
}

std::string WeekdayList(const std::vector<int>& values, int first_weekday) {
  return ListOf(values, [first_weekday](int v) {
    return std::string(kWeekdayNames[(first_weekday + v) % 7]);
  });
}

std::string MonthList(const std::vector<int>& values) {
  return ListOf(values, [](int v) { return std::string(kMonthNames[v]); });
}

std::string Plural(size_t n, const char* one, const char* many) {
  return n == 1 ? one : many;
}

const char* const kFieldKeys[5] = {"time.minute", "time.hour",
                                   "time.day_of_month", "time.month",
                                   "time.day_of_week"};

// Adds one warning to `report`, as text and as a finding.
void AddWarning(SpecReport* report, const char* code, std::string field,
                std::string message, std::string fix = "") {
  report->warnings.push_back(message);
  report->findings.push_back(
      {code, Severity::kWarning, std::move(field), message, std::move(fix)});
}

// The number a day or month name means in `position`, when `text` is one
// ("mon", "Monday", "mar"); -1 otherwise.
int NamedValue(std::string_view text, int position, int first_weekday) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(c));
  if (lower.size() < 3) return -1;
  if (position == kDayOfWeekPosition) {
    for (int d = 0; d < 7; ++d) {
      std::string name = kLongWeekdayNames[d];
      for (char& c : name) c = static_cast<char>(std::tolower(c));
      if (name.starts_with(lower)) return (d - first_weekday + 7) % 7;
    }
  }
  if (position == kMonthPosition) {
    for (int m = 1; m <= 12; ++m) {
      std::string name = kMonthNames[m];
      for (char& c : name) c = static_cast<char>(std::tolower(c));
      if (lower.starts_with(name)) return m;
    }
  }
  return -1;
}

// Warnings about the text of one item or number in it.
class ItemChecker {
 public:
  ItemChecker(std::string_view field, int position, int first_weekday,
              SpecReport* report)
      : field_(field),
        name_(kFieldNames[position]),
        position_(position),
        first_weekday_(first_weekday),
        report_(report) {}

  void Check(std::string_view item) {
    const std::string q = Quoted(item);
    if (item.find('-') != std::string_view::npos) {
      std::vector<std::string_view> pieces = Split(item, '-');
      std::string_view start = pieces[0];
      std::string_view end = pieces[1];
      if (pieces.size() > 2) {
        Warn("ignored-text",
             "in " + q + " everything after the second '-' is ignored");
      }
      std::optional<std::string_view> step;
      if (end.find('/') != std::string_view::npos) {
        std::vector<std::string_view> end_pieces = Split(end, '/');
        end = end_pieces[0];
        step = end_pieces[1];
        if (end_pieces.size() > 2) {
          Warn("ignored-text",
               "in " + q + " everything after the second '/' is ignored");
        }
      }
      if (start.empty()) {
        Warn("range-from-zero",
             q + " is a range from 0: '-' is never a minus sign");
      } else {
        Number(start);
      }
      if (end.empty()) {
        Warn("range-without-end", q + " has no end: the range adds nothing");
      } else {
        Number(end);
      }
      if (step) Step(*step, q);
      if (!end.empty() && ReadInteger(start) > ReadInteger(end)) {
        Warn("range-backwards", q + " runs backwards: the range adds nothing");
      }
      return;
    }
    size_t star = item.find("*/");
    if (star != std::string_view::npos) {
      if (star > 0) {
        Warn("ignored-text", "in " + q + " the text before '*/' is ignored");
      }
      std::vector<std::string_view> pieces = Split(item, '/');
      if (pieces.size() > 2) {
        Warn("ignored-text",
             "in " + q + " everything after the second '/' is ignored");
      }
      Step(pieces[1], q);
      return;
    }
    if (!item.empty() && item[0] == '*') {
      // "*" counts as every value only as the whole field.
      Warn("star-in-list",
           "'*' means every value only when it is the whole field; in " +
               Quoted(field_) + " it reads as " +
               std::to_string(ReadInteger(item)),
           "write * alone for every value, or list the values");
      return;
    }
    if (item.empty()) {
      Warn("empty-item", field_.empty() ? "the field is empty and reads as 0"
                                        : "an empty item in " + Quoted(field_) +
                                              " reads as 0");
      return;
    }
    if (item.find('/') != std::string_view::npos) {
      Warn("not-a-step",
           q + " is no step: without '*/' or a range it reads as " +
               std::to_string(ReadInteger(item)),
           "write */" + std::string(item.substr(item.find('/') + 1)) +
               " or A-B/" + std::string(item.substr(item.find('/') + 1)));
      return;
    }
    Number(item);
  }

 private:
  void Warn(const char* code, const std::string& text, std::string fix = "") {
    AddWarning(report_, code, kFieldKeys[position_],
               std::string(name_) + ": " + text, std::move(fix));
  }
  void Number(std::string_view text) {
    if (IsPlainNumber(text)) return;
    std::string fix;
    const int named = NamedValue(text, position_, first_weekday_);
    if (named >= 0 && position_ == kDayOfWeekPosition) {
      const int day = (named + first_weekday_) % 7;
      fix = "write " + std::to_string(named) + " for " +
            kLongWeekdayNames[day] + " (this locale's week starts on " +
            kLongWeekdayNames[first_weekday_] + ")";
    } else if (named >= 0) {
      fix = "write " + std::to_string(named) + " for " + kMonthNames[named];
    }
    Warn("not-a-number",
         Quoted(text) + " is not a plain number and reads as " +
             std::to_string(ReadInteger(text)),
         fix);
  }
  void Step(std::string_view text, const std::string& item) {
    if (ReadInteger(text) >= 1) {
      Number(text);
    } else {
      Warn("step-zero", "in " + item + " the step reads as " +
                            std::to_string(ReadInteger(text)) +
                            ": the item adds nothing");
    }
  }

  std::string_view field_;
  const char* name_;
  int position_;
  int first_weekday_;
  SpecReport* report_;
};

// The five fields cron means by an "@" shorthand, with Sunday counted from
// `first_weekday`; empty for none.
std::string ShorthandFix(std::string_view spec, int first_weekday) {
  const std::string sunday = std::to_string((7 - first_weekday) % 7);
  if (spec == "@yearly" || spec == "@annually") return "0 0 1 1 *";
  if (spec == "@monthly") return "0 0 1 * *";
  if (spec == "@weekly") return "0 0 * * " + sunday;
  if (spec == "@daily" || spec == "@midnight") return "0 0 * * *";
  if (spec == "@hourly") return "0 * * * *";
  return "";
}

constexpr int kDaysInMonth[13] = {0,  31, 29, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};

}  // namespace

std::optional<LocalMinute> ParseLocalMinute(std::string_view text) {
  // YYYY-MM-DD HH:MM
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto number = [&](size_t at, size_t n) {
    return static_cast<int>(ReadInteger(text.substr(at, n)));
  };
  LocalMinute m{number(0, 4), number(5, 2), number(8, 2), number(11, 2),
                number(14, 2)};
  chrono::year_month_day date{chrono::year(m.year),
                              chrono::month(static_cast<unsigned>(m.month)),
                              chrono::day(static_cast<unsigned>(m.day))};
  if (!date.ok() || m.hour > 23 || m.minute > 59) return std::nullopt;
  return m;
}

LocalTime LocalTimeOf(const LocalMinute& minute) {
  LocalTime local;
  local.year = minute.year;
  local.month = minute.month;
  local.day = minute.day;
  local.hour = minute.hour;
  local.minute = minute.minute;
  local.second = 0;
  local.weekday = static_cast<int>(
      chrono::weekday(DaysOf(minute.year, minute.month, minute.day))
          .c_encoding());
  local.utc_offset_seconds = 0;
  return local;
}

std::string FormatLocalTime(const LocalTime& local) {
  long offset_minutes = local.utc_offset_seconds / 60;
  char sign = offset_minutes < 0 ? '-' : '+';
  offset_minutes = std::labs(offset_minutes);
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d %c%02ld%02ld",
                local.year, local.month, local.day, local.hour, local.minute,
                sign, offset_minutes / 60, offset_minutes % 60);
  return text;
}

bool IsDueAt(std::string_view time_spec, const LocalMinute& at,
             int first_weekday) {
  return IsJobDue(time_spec,
                  SnapshotFromLocalTime(LocalTimeOf(at), first_weekday));
}

int64_t WholeMinuteOf(int64_t micros) {
  int64_t seconds = micros / 1000000;
  if (micros % 1000000 < 0) --seconds;
  int64_t minutes = seconds / kMinute;
  if (seconds % kMinute < 0) --minutes;
  return minutes * kMinute;
}

int64_t FirstInstantAtOrAfter(Env* env, const LocalMinute& minute) {
  const int64_t as_if_utc =
      DaysOf(minute.year, minute.month, minute.day).time_since_epoch().count() *
          86400 +
      minute.hour * 3600 + minute.minute * kMinute;
  // The local clock is monotonic except where it goes back, and there the
  // first instant that reaches `minute` is the earlier occurrence.
  int64_t u = as_if_utc - kSearchBackSeconds;
  const int64_t last = as_if_utc + kSearchBackSeconds;
  for (; u < last; u += kMinute) {
    if (MinuteOf(LocalAt(env, u)) >= minute) return u;
  }
  return u;
}

std::vector<LocalTime> NextDue(Env* env,
                               std::optional<std::string_view> time_spec,
                               int64_t start_seconds, size_t count,
                               int64_t horizon_minutes) {
  std::vector<LocalTime> found;
  if (!time_spec || count == 0) return found;
  const FieldMasks masks = MasksOf(*time_spec);
  for (int p = 0; p < kTimeSpecFieldCount; ++p) {
    // A field that allows no value that a clock can show: never due.
    if (masks.Empty(p)) return found;
  }
  const int first_weekday = env->FirstWeekday();
  const int64_t end = start_seconds + horizon_minutes * kMinute;

  // True (and `u` moved past them) when the next `minutes` real minutes from
  // `u` show the same offset and the local minutes that follow `local` on
  // the same date: no clock change inside, so passing over them is the same
  // as judging each.
  auto pass_over = [&](int64_t& u, const LocalTime& local, int minutes) {
    if (minutes <= 1) {
      u += kMinute;
      return true;
    }
    const LocalTime last = LocalAt(env, u + (minutes - 1) * kMinute);
    if (last.utc_offset_seconds != local.utc_offset_seconds ||
        !SameDate(last, local) ||
        MinuteOfDay(last) != MinuteOfDay(local) + minutes - 1) {
      return false;
    }
    u += minutes * kMinute;
    return true;
  };
  auto judge = [&](const LocalTime& local) {
    if (IsJobDue(time_spec, SnapshotFromLocalTime(local, first_weekday))) {
      found.push_back(local);
    }
  };

  int64_t u = start_seconds;
  while (u < end && found.size() < count) {
    const LocalTime local = LocalAt(env, u);
    const bool day_may_match = DayMayMatch(masks, local, first_weekday);
    if (!day_may_match &&
        pass_over(u, local, kMinutesPerDay - MinuteOfDay(local))) {
      continue;
    }
    const int rest_of_hour = 60 - local.minute;
    if (!day_may_match || !masks.allows[kHourPosition][local.hour]) {
      if (!pass_over(u, local, rest_of_hour)) u += kMinute;
      continue;
    }
    const LocalTime last = LocalAt(env, u + (rest_of_hour - 1) * kMinute);
    if (last.utc_offset_seconds != local.utc_offset_seconds ||
        last.hour != local.hour || !SameDate(last, local)) {
      // A clock change inside this hour: one minute at a time.
      judge(local);
      u += kMinute;
      continue;
    }
    for (int k = 0; k < rest_of_hour && found.size() < count; ++k) {
      if (u + k * kMinute >= end) break;
      if (!masks.allows[kMinutePosition][local.minute + k]) continue;
      LocalTime at = local;
      at.minute += k;
      judge(at);
    }
    u += rest_of_hour * kMinute;
  }
  return found;
}

const char* WeekdayName(int weekday) { return kWeekdayNames[weekday % 7]; }
const char* FieldName(int position) { return kFieldNames[position]; }

std::string Quoted(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

SpecReport ExplainSpec(std::string_view time_spec, int first_weekday) {
  SpecReport report;
  std::vector<std::string_view> parts = Split(time_spec, ' ');
  report.part_count = static_cast<int>(parts.size());
  auto fields = SplitTimeSpec(time_spec);

  if (report.part_count < kTimeSpecFieldCount) {
    const std::string shorthand = ShorthandFix(time_spec, first_weekday);
    AddWarning(&report, "too-few-fields", "time",
               "only " + std::to_string(report.part_count) +
                   Plural(report.part_count, " field", " fields") +
                   ": the missing fields allow nothing, so the job is never "
                   "due",
               shorthand.empty() ? "" : "write " + shorthand);
  } else if (report.part_count > kTimeSpecFieldCount) {
    size_t cut = 0;
    for (int i = 0; i < kTimeSpecFieldCount; ++i) {
      cut = time_spec.find(' ', cut) + 1;
    }
    AddWarning(&report, "too-many-fields", "time",
               std::to_string(report.part_count) +
                   " fields: everything after the fifth (" +
                   Quoted(time_spec.substr(cut)) + ") is ignored");
  }
  if (time_spec.starts_with(' ') || time_spec.ends_with(' ') ||
      time_spec.find("  ") != std::string_view::npos) {
    std::string single;
    for (std::string_view part : Split(time_spec, ' ')) {
      if (part.empty()) continue;
      if (!single.empty()) single += ' ';
      single += part;
    }
    AddWarning(&report, "stray-space", "time",
               "stray space: the text is cut at every single space, so an "
               "empty field appears and the fields after it move one place "
               "on",
               "write " + Quoted(single));
  }

  for (int p = 0; p < kTimeSpecFieldCount; ++p) {
    FieldReport& f = report.fields[p];
    if (!fields[p]) continue;
    const std::string_view text = *fields[p];
    f.text = std::string(text);
    f.any = text == "*";
    if (f.any) continue;
    std::vector<int64_t> outside;
    SortValues(ExpandTimeSpecField(text, p), p, &f.allowed, &outside);

    const std::string name = kFieldNames[p];
    if (text.find('\t') != std::string_view::npos) {
      AddWarning(&report, "tab", kFieldKeys[p],
                 name +
                     ": the field holds a tab; only single spaces "
                     "separate fields, so it stays in the field",
                 "separate fields with one space");
    }
    if (text.find_first_of("\n\r") != std::string_view::npos) {
      AddWarning(&report, "line-end", kFieldKeys[p],
                 name +
                     ": the field holds a line end; only single spaces "
                     "separate fields, so it stays in the field",
                 "separate fields with one space");
    }
    ItemChecker checker(text, p, first_weekday, &report);
    for (std::string_view item : Split(text, ',')) checker.Check(item);
    if (!outside.empty()) {
      const FieldBounds& b = kFieldBounds[p];
      std::string warning = name + ": " + NumberList(outside) +
                            Plural(outside.size(), " lies", " lie") +
                            " outside " + std::to_string(b.first) + "-" +
                            std::to_string(b.last) + " and never " +
                            Plural(outside.size(), "matches", "match");
      std::string fix;
      if (p == kDayOfWeekPosition &&
          std::find(outside.begin(), outside.end(), 7) != outside.end()) {
        const std::string sunday = std::to_string((7 - first_weekday) % 7);
        fix = "Sunday is " + sunday + " here: write " + sunday;
      } else {
        fix = "use " + std::to_string(b.first) + "-" + std::to_string(b.last);
      }
      AddWarning(&report, "out-of-range", kFieldKeys[p], warning, fix);
    }
  }

  const FieldReport& dom = report.fields[kDayOfMonthPosition];
  const FieldReport& month = report.fields[kMonthPosition];
  const FieldReport& dow = report.fields[kDayOfWeekPosition];
  if (dom.text && dow.text && !dom.any && !dow.any) {
    AddWarning(&report, "both-day-fields", "time",
               "day of month and day of week are both restricted: a day must "
               "match both, not either as in cron",
               "for either, make two jobs, one with each field");
  }
  if (dow.text && !dow.any && first_weekday != 0 && !dow.allowed.empty()) {
    std::vector<int> cron_meaning;
    for (int v : dow.allowed)
      cron_meaning.push_back((v - first_weekday + 7) % 7);
    std::sort(cron_meaning.begin(), cron_meaning.end());
    AddWarning(&report, "first-weekday", kFieldKeys[kDayOfWeekPosition],
               "day of week counts from 0 at the locale's first day, " +
                   std::string(kLongWeekdayNames[first_weekday]) + ": " +
                   Quoted(*dow.text) + " means " +
                   WeekdayList(dow.allowed, first_weekday) + ", not " +
                   WeekdayList(dow.allowed, 0) + " as in cron",
               "for cron's " + WeekdayList(dow.allowed, 0) + ", write " +
                   NumberList(cron_meaning));
  }

  // When it is due, or why never.
  std::string never;
  if (report.part_count < kTimeSpecFieldCount) {
    never = "it has fewer than five fields";
  }
  for (int p = 0; p < kTimeSpecFieldCount && never.empty(); ++p) {
    const FieldReport& f = report.fields[p];
    if (f.text && !f.any && f.allowed.empty()) {
      never = "the " + std::string(kFieldNames[p]) +
              " field allows no value a clock can show";
    }
  }
  if (never.empty() && !dom.any && !month.any) {
    bool some = false;
    for (int d : dom.allowed) {
      for (int m : month.allowed) some |= d <= kDaysInMonth[m];
    }
    if (!some) never = "none of its months has such a day";
  }
  if (!never.empty()) {
    report.never_due = true;
    report.when = "never due: " + never;
    return report;
  }
  const FieldReport& minute = report.fields[kMinutePosition];
  const FieldReport& hour = report.fields[kHourPosition];
  std::string when = "due ";
  if (minute.any) {
    when += "every minute";
  } else {
    when += "at " + Plural(minute.allowed.size(), "minute ", "minutes ") +
            NumberList(minute.allowed);
  }
  if (hour.any) {
    when += " of every hour";
  } else {
    when += Plural(hour.allowed.size(), " of hour ", " of hours ") +
            NumberList(hour.allowed);
  }
  if (!dom.any) {
    when += Plural(dom.allowed.size(), ", on day ", ", on days ") +
            NumberList(dom.allowed) + " of the month";
  }
  if (!month.any) when += ", in " + MonthList(month.allowed);
  if (!dow.any) {
    when += (dom.any ? ", on " : ", and only when that day is a ") +
            WeekdayList(dow.allowed, first_weekday);
  }
  if (dom.any && month.any && dow.any) when += ", every day";
  report.when = when;
  return report;
}

std::vector<std::string> ExplainLines(std::string_view time_spec,
                                      int first_weekday) {
  const SpecReport report = ExplainSpec(time_spec, first_weekday);
  std::vector<std::string> lines;
  lines.push_back("spec " + Quoted(time_spec) + ": " +
                  std::to_string(report.part_count) +
                  Plural(report.part_count, " field", " fields") +
                  " after cutting at every space");
  for (int p = 0; p < kTimeSpecFieldCount; ++p) {
    const FieldReport& f = report.fields[p];
    char head[64];
    std::snprintf(head, sizeof(head), "  %-14s", kFieldNames[p]);
    std::string line = head;
    std::string text = f.text ? Quoted(*f.text) : "(missing)";
    if (text.size() < 10) text.resize(10, ' ');
    line += text + " ";
    if (!f.text) {
      line += "allows nothing";
    } else if (f.any) {
      line += "any";
    } else if (f.allowed.empty()) {
      line += "allows nothing a clock can show";
    } else {
      line += "allows " + NumberList(f.allowed);
      if (p == kDayOfWeekPosition) {
        line += ": " + WeekdayList(f.allowed, first_weekday) + " (0 is " +
                kWeekdayNames[first_weekday] + ")";
      } else if (p == kMonthPosition) {
        line += ": " + MonthList(f.allowed);
      }
    }
    lines.push_back(line);
  }
  lines.push_back(report.when);
  for (const Finding& finding : report.findings) {
    lines.push_back("warning: " + finding.message +
                    (finding.fix.empty() ? "" : ": " + finding.fix));
  }
  return lines;
}

std::optional<Week> BuildWeek(Env* env, const std::string& file,
                              ServerType type, const LocalMinute& first_day,
                              bool check_host, std::string* error) {
  Week week;
  const chrono::sys_days day0 =
      DaysOf(first_day.year, first_day.month, first_day.day);
  auto date_at = [&](int i) {
    const chrono::year_month_day ymd(day0 + chrono::days(i));
    return LocalMinute{static_cast<int>(ymd.year()),
                       static_cast<int>(static_cast<unsigned>(ymd.month())),
                       static_cast<int>(static_cast<unsigned>(ymd.day())), 0,
                       0};
  };
  for (int i = 0; i < 7; ++i) {
    WeekDay& day = week.days.emplace_back();
    day.date = date_at(i);
    day.weekday = LocalTimeOf(day.date).weekday;
  }
  const int64_t start = FirstInstantAtOrAfter(env, week.days[0].date);
  const int64_t end = FirstInstantAtOrAfter(env, date_at(7));
  const int64_t span = (end - start) / kMinute;
  const CheckReport check = CheckSchedule(env, file, type, start, check_host);
  if (!check.readable) {
    *error = check.error;
    return std::nullopt;
  }
  for (const Finding& finding : check.findings) {
    week.notes.push_back(finding.message);
  }

  auto day_index = [&](const LocalTime& local) -> int {
    const LocalMinute m = MinuteOf(local);
    for (int i = 6; i >= 0; --i) {
      if (m >= week.days[i].date) return i;
    }
    return -1;
  };
  for (int64_t u = start; u < end; u += kMinute) {
    const LocalTime local = LocalAt(env, u);
    const int i = day_index(local);
    if (i >= 0) week.days[i].hour_occurs[local.hour] = true;
  }
  for (const JobReport& job : check.jobs) {
    WeekJob& counted = week.jobs.emplace_back();
    counted.key = job.key;
    if (!job.time) continue;
    if (!job.command) {
      week.notes.push_back(
          "job " + Quoted(job.key) +
          " is counted but would not start: " + job.findings.back().message);
    }
    std::array<std::array<bool, 24>, 7> seen{};
    for (const LocalTime& local : NextDue(
             env, *job.time, start, std::numeric_limits<size_t>::max(), span)) {
      const int i = day_index(local);
      if (i < 0) continue;
      ++counted.starts;
      if (seen[i][local.hour]) continue;
      seen[i][local.hour] = true;
      ++week.days[i].jobs[local.hour];
    }
  }
  return week;
}

std::string RenderWeek(const Week& week, bool colour) {
  auto paint = [colour](const std::string& text, int count) {
    if (!colour) return text;
    const char* code = count == 0   ? "\033[2m"
                       : count == 1 ? "\033[32m"
                       : count < 5  ? "\033[33m"
                                    : "\033[1;31m";
    return std::string(code) + text + "\033[0m";
  };
  auto date_text = [](const LocalMinute& d, int weekday) {
    char text[32];
    std::snprintf(text, sizeof(text), "%s %04d-%02d-%02d",
                  kWeekdayNames[weekday], d.year, d.month, d.day);
    return std::string(text);
  };
  std::string out =
      "Jobs starting in each hour, " +
      date_text(week.days.front().date, week.days.front().weekday) + " to " +
      date_text(week.days.back().date, week.days.back().weekday) +
      " (local time)\n";
  out += std::string(14, ' ');
  for (int h = 0; h < 24; ++h) {
    char cell[8];
    std::snprintf(cell, sizeof(cell), " %02d", h);
    out += cell;
  }
  out += "\n";
  for (const WeekDay& day : week.days) {
    out += date_text(day.date, day.weekday);
    for (int h = 0; h < 24; ++h) {
      const int n = day.jobs[h];
      std::string cell;
      if (!day.hour_occurs[h] && n == 0) {
        cell = "  ";
      } else if (n == 0) {
        cell = " .";
      } else if (n < 100) {
        char text[16];
        std::snprintf(text, sizeof(text), "%2d", n);
        cell = text;
      } else {
        cell = "++";
      }
      out += " " + paint(cell, n);
    }
    out += "\n";
  }
  out +=
      "legend: . no job starts, N jobs start at least once in that hour, "
      "++ 100 or more, blank: the hour does not occur that day\n";
  if (colour) {
    out += "colour: " + paint("1 job", 1) + ", " + paint("2-4 jobs", 2) + ", " +
           paint("5 or more", 5) + "\n";
  }
  if (!week.jobs.empty()) out += "starts in these seven days:\n";
  for (const WeekJob& job : week.jobs) {
    out += "  " + Quoted(job.key) + ": " + std::to_string(job.starts) +
           Plural(job.starts, " start", " starts") + "\n";
  }
  for (const std::string& note : week.notes) out += "note: " + note + "\n";
  return out;
}

bool InspectEnv::CreateFolders(const std::string& path, uint32_t mode,
                               std::string* error) {
  if (allow_writes) return PosixEnv::CreateFolders(path, mode, error);
  return true;
}

void InspectEnv::Log(const std::string& message) {
  log_lines.push_back(message);
}

}  // namespace sh::inspect
