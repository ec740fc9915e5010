#include "week.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "check.h"
#include "cli_words.h"
#include "next.h"

namespace sh::inspect {
namespace {

namespace chrono = std::chrono;

constexpr int64_t kMinute = 60;

void AddWeekOptions(CLI::App* sub, WeekOptions* options,
                    SharedOptions* shared) {
  sub->add_option("--from", options->from,
                  "Start on this local date, \"YYYY-MM-DD HH:MM\" (default: "
                  "today)");
  sub->add_option("--helper", shared->helper_path,
                  "The helper executable whose host is checked");
  sub->add_option("FILE", shared->schedule_file,
                  "A schedule file (default: the helper's schedule.plist)");
}

}  // namespace

Result<Week> BuildWeek(Env* env, const std::string& file, ServerType type,
                       const LocalMinute& first_day, bool check_host) {
  return BuildWeek(env, LoadForTool(env, file), type, first_day, check_host);
}

Result<Week> BuildWeek(Env* env, const LoadedFile& file, ServerType type,
                       const LocalMinute& first_day, bool check_host) {
  Week week;
  const chrono::sys_days day0 =
      chrono::sys_days(chrono::year(first_day.year) /
                       chrono::month(static_cast<unsigned>(first_day.month)) /
                       chrono::day(static_cast<unsigned>(first_day.day)));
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
  if (check.missing) {
    week.notes.push_back(file.path + " does not exist: nothing is scheduled");
    return week;
  }
  if (!check.readable) return Failure{check.error};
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
    const LocalTime local = env->ToLocalTime(u * 1000000);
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
    std::snprintf(text, sizeof(text), "%s %04d-%02d-%02d", WeekdayName(weekday),
                  d.year, d.month, d.day);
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
      out += ' ';
      out += paint(cell, n);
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

int RunWeek(const WeekOptions& options, Context& context) {
  LocalMinute first_day;
  if (!options.from.empty()) {
    Result<LocalMinute> from = ParseMinuteOption(options.from, "--from");
    if (!from) return UsageError(from.error());
    first_day = *from;
  } else {
    first_day = MinuteOf(context.env->ToLocalTime(context.env->NowMicros()));
  }
  first_day.hour = first_day.minute = 0;
  if (!context.schedule) {
    std::cerr << kTool << ": " << context.schedule.error() << "\n";
    return 2;
  }
  Result<Week> grid = BuildWeek(context.env, *context.schedule, context.type,
                                first_day, context.helper_in_bundle);
  if (!grid) {
    std::cerr << kTool << ": " << grid.error() << "\n";
    return 2;
  }
  const bool colour = ColourWanted(isatty(STDOUT_FILENO), std::getenv("TERM"),
                                   std::getenv("NO_COLOR"));
  std::cout << RenderWeek(*grid, colour);
  return 0;
}

Command WeekCommand() {
  return MakeCommand<WeekOptions>(
      "week", "Draw how many jobs start in each hour of the coming seven days",
      AddWeekOptions, RunWeek, nullptr, Needs::kSchedule);
}

}  // namespace sh::inspect
