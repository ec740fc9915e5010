#include "explain.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>

#include "schedule/time_spec.h"

namespace sh::inspect {
namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// Sorted in-bounds values the items allow, and those out of bounds.
void SortValues(const std::vector<TimeItem>& items, int position,
                std::vector<int>* in, std::vector<int64_t>* out) {
  std::set<int64_t> seen;
  for (const TimeItem& item : items) {
    ForEachTimeValue(item, [&](int64_t v) { seen.insert(v); });
  }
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
    return std::string(WeekdayName((first_weekday + v) % 7));
  });
}

std::string MonthList(const std::vector<int>& values) {
  return ListOf(values, [](int v) { return std::string(MonthName(v)); });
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
      std::string name = LongWeekdayName(d);
      for (char& c : name) c = static_cast<char>(std::tolower(c));
      if (name.starts_with(lower)) return (d - first_weekday + 7) % 7;
    }
  }
  if (position == kMonthPosition) {
    for (int m = 1; m <= 12; ++m) {
      std::string name = MonthName(m);
      for (char& c : name) c = static_cast<char>(std::tolower(c));
      if (lower.starts_with(name)) return m;
    }
  }
  return -1;
}

// Words one note the grammar made about field `position` as a warning.
void WordFieldNote(const TimeNote& note, int position, int first_weekday,
                   SpecReport* report) {
  const std::string name = FieldName(position);
  auto warn = [&](const char* code, const std::string& text,
                  std::string fix = "") {
    AddWarning(report, code, kFieldKeys[position], name + ": " + text,
               std::move(fix));
  };
  const std::string q = Quoted(note.item);
  const std::string piece(note.piece);
  switch (note.code) {
    case TimeNoteCode::kTab:
      warn("tab",
           "the field holds a tab; only single spaces separate fields, so it "
           "stays in the field",
           "separate fields with one space");
      return;
    case TimeNoteCode::kLineEnd:
      warn("line-end",
           "the field holds a line end; only single spaces separate fields, "
           "so it stays in the field",
           "separate fields with one space");
      return;
    case TimeNoteCode::kTextAfterSecondDash:
      warn("ignored-text",
           "in " + q + " everything after the second '-' is ignored");
      return;
    case TimeNoteCode::kTextAfterSecondSlash:
      warn("ignored-text",
           "in " + q + " everything after the second '/' is ignored");
      return;
    case TimeNoteCode::kTextBeforeStarStep:
      warn("ignored-text", "in " + q + " the text before '*/' is ignored");
      return;
    case TimeNoteCode::kRangeFromZero:
      warn("range-from-zero",
           q + " is a range from 0: '-' is never a minus sign");
      return;
    case TimeNoteCode::kRangeWithoutEnd:
      warn("range-without-end", q + " has no end: the range adds nothing");
      return;
    case TimeNoteCode::kRangeBackwards:
      warn("range-backwards", q + " runs backwards: the range adds nothing");
      return;
    case TimeNoteCode::kStepBelowOne:
      warn("step-zero", "in " + q + " the step reads as " +
                            std::to_string(ReadInteger(note.piece)) +
                            ": the item adds nothing");
      return;
    case TimeNoteCode::kStarInList:
      // "*" counts as every value only as the whole field.
      warn("star-in-list",
           "'*' means every value only when it is the whole field; in " +
               Quoted(note.piece) + " it reads as " +
               std::to_string(ReadInteger(note.item)),
           "write * alone for every value, or list the values");
      return;
    case TimeNoteCode::kEmptyItem:
      warn("empty-item",
           note.piece.empty()
               ? "the field is empty and reads as 0"
               : "an empty item in " + Quoted(note.piece) + " reads as 0");
      return;
    case TimeNoteCode::kNotAStep:
      warn("not-a-step",
           q + " is no step: without '*/' or a range it reads as " +
               std::to_string(ReadInteger(note.item)),
           "write */" + piece + " or A-B/" + piece);
      return;
    case TimeNoteCode::kNotANumber: {
      std::string fix;
      const int named = NamedValue(note.piece, position, first_weekday);
      if (named >= 0 && position == kDayOfWeekPosition) {
        const int day = (named + first_weekday) % 7;
        fix = "write " + std::to_string(named) + " for " +
              LongWeekdayName(day) + " (this locale's week starts on " +
              LongWeekdayName(first_weekday) + ")";
      } else if (named >= 0) {
        fix = "write " + std::to_string(named) + " for " + MonthName(named);
      }
      warn("not-a-number",
           Quoted(note.piece) + " is not a plain number and reads as " +
               std::to_string(ReadInteger(note.piece)),
           fix);
      return;
    }
    case TimeNoteCode::kTooFewFields:
    case TimeNoteCode::kTooManyFields:
    case TimeNoteCode::kStraySpace:
      return;  // of the whole text: worded by ExplainSpec
  }
}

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

void AddExplainOptions(CLI::App* sub, ExplainOptions* options, SharedOptions*) {
  sub->add_option("SPEC", options->spec_words, "A time specification")
      ->required();
}

}  // namespace

SpecReport ExplainSpec(std::string_view time_spec, int first_weekday) {
  SpecReport report;
  const TimeSpecParse parse = ParseTimeSpec(time_spec);
  report.part_count = parse.part_count;

  for (const TimeNote& note : parse.notes) {
    if (note.code == TimeNoteCode::kTooFewFields) {
      const std::string shorthand = ShorthandFix(time_spec, first_weekday);
      AddWarning(&report, "too-few-fields", "time",
                 "only " + std::to_string(report.part_count) +
                     Plural(report.part_count, " field", " fields") +
                     ": the missing fields allow nothing, so the job is "
                     "never due",
                 shorthand.empty() ? "" : "write " + shorthand);
    } else if (note.code == TimeNoteCode::kTooManyFields) {
      AddWarning(&report, "too-many-fields", "time",
                 std::to_string(report.part_count) +
                     " fields: everything after the fifth (" +
                     Quoted(note.piece) + ") is ignored");
    } else if (note.code == TimeNoteCode::kStraySpace) {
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
  }

  for (int p = 0; p < kTimeSpecFieldCount; ++p) {
    FieldReport& f = report.fields[p];
    if (!parse.fields[p]) continue;
    const TimeFieldParse& field = *parse.fields[p];
    f.text = std::string(field.text);
    f.any = field.any;
    if (f.any) continue;
    std::vector<int64_t> outside;
    SortValues(field.items, p, &f.allowed, &outside);

    const std::string name = FieldName(p);
    for (const TimeNote& note : field.notes) {
      WordFieldNote(note, p, first_weekday, &report);
    }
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
                   std::string(LongWeekdayName(first_weekday)) + ": " +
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
      never = "the " + std::string(FieldName(p)) +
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
    std::snprintf(head, sizeof(head), "  %-14s", FieldName(p));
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
                WeekdayName(first_weekday) + ")";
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

int RunExplain(const ExplainOptions& options, Context& context) {
  for (const std::string& line :
       ExplainLines(options.spec_words.at(0), context.env->FirstWeekday())) {
    std::cout << line << "\n";
  }
  return 0;
}

Command ExplainCommand() {
  return MakeCommand<ExplainOptions>(
      "explain", "Explain in plain English what SPEC means here",
      AddExplainOptions, RunExplain, &ExplainOptions::spec_words);
}

}  // namespace sh::inspect
