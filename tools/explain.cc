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

// Warnings about the text of one item or number in it.
class ItemChecker {
 public:
  ItemChecker(std::string_view field, int position, int first_weekday,
              SpecReport* report)
      : field_(field),
        name_(FieldName(position)),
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
      fix = "write " + std::to_string(named) + " for " + LongWeekdayName(day) +
            " (this locale's week starts on " +
            LongWeekdayName(first_weekday_) + ")";
    } else if (named >= 0) {
      fix = "write " + std::to_string(named) + " for " + MonthName(named);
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

void AddExplainOptions(CLI::App* sub, ExplainOptions* options, SharedOptions*) {
  sub->add_option("SPEC", options->spec_words, "A time specification")
      ->required();
}

}  // namespace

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

    const std::string name = FieldName(p);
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
