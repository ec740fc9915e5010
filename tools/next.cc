#include "next.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>

#include "entry_keys.h"
#include "jobs.h"
#include "platform/log.h"
#include "running_helper.h"
#include "schedule/snapshot.h"
#include "schedule/time_spec.h"

namespace sh::inspect {
namespace {

constexpr int64_t kMinute = 60;
constexpr int kMinutesPerDay = 24 * 60;

LocalTime LocalAt(Env* env, int64_t seconds) {
  return env->ToLocalTime(seconds * 1000000);
}

bool SameDate(const LocalTime& a, const LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

int MinuteOfDay(const LocalTime& local) {
  return local.hour * 60 + local.minute;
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

void AddNextOptions(CLI::App* sub, NextOptions* options, SharedOptions*) {
  sub->add_option("--from", options->from,
                  "First local minute to look at, \"YYYY-MM-DD HH:MM\" "
                  "(default: now)");
  sub->add_option("-n", options->count,
                  "How many minutes to list (default 5, at least 1)");
  sub->add_option("SPEC", options->spec_words,
                  "A time specification, or the key of a job of the helper's "
                  "schedule: a key of that schedule wins, and its job's time "
                  "is used")
      ->required();
}

// The helper's schedule as the helper takes it; null when there is none
// it would read.
const Schedule* HelperSchedule(const Context& context) {
  if (!context.schedule) return nullptr;
  const LoadedFile& file = *context.schedule;
  if (file.load.state != ScheduleLoad::State::kSchedule || !file.trusted) {
    return nullptr;
  }
  return file.load.schedule.get();
}

// Whether `words` were meant as a time: more than one field. One word (a
// mistyped key, "@daily") is none; "0 9 * *" is one that is never due.
bool LooksLikeTime(std::string_view words) {
  return SplitTimeSpec(words)[1].has_value();
}

}  // namespace

int64_t UtcSecondsOf(const LocalTime& local) {
  const auto days = std::chrono::sys_days(
      std::chrono::year(local.year) /
      std::chrono::month(static_cast<unsigned>(local.month)) /
      std::chrono::day(static_cast<unsigned>(local.day)));
  return days.time_since_epoch().count() * 86400 + local.hour * 3600 +
         local.minute * 60 + local.second - local.utc_offset_seconds;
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

std::string WhenFrom(const LocalTime& local, int64_t start_seconds,
                     bool from_now) {
  int64_t minutes = (UtcSecondsOf(local) - start_seconds) / 60;
  std::string text;
  const int64_t days = minutes / (24 * 60);
  const int64_t hours = minutes / 60 % 24;
  minutes %= 60;
  if (days) text += " " + std::to_string(days) + (days == 1 ? " day" : " days");
  if (hours) text += " " + std::to_string(hours) + "h";
  if (from_now && days + hours + minutes == 0) {
    text = " now";
  } else if (minutes || text.empty()) {
    text += " " + std::to_string(minutes) + "min";
  }
  return std::string(WeekdayName(local.weekday)) + "," +
         (from_now ? (text == " now" ? text : " in" + text)
                   : text + " after --from");
}

int RunNext(const NextOptions& options, Context& context) {
  if (options.count < 1) {
    return UsageError("-n " + std::to_string(options.count) +
                      ": list at least 1 minute");
  }
  if (options.count > kMaxNextCount) {
    return UsageError("-n " + std::to_string(options.count) +
                      ": list at most " + std::to_string(kMaxNextCount) +
                      " minutes");
  }
  const std::string& word = options.spec_words.at(0);
  std::optional<std::string_view> spec = word;
  // A job's key wins over reading the words as a time; the first line says
  // which job, so the two readings are never confused, and the job's
  // minutes are its helper's: in that helper's zone and week.
  const Schedule* schedule = HelperSchedule(context);
  std::optional<std::optional<std::string>> job_time;
  if (schedule != nullptr) job_time = JobTimeOf(*schedule, word);
  if (!job_time && !LooksLikeTime(word)) {
    std::vector<std::string> keys;
    if (schedule != nullptr) {
      for (const Job& job : schedule->jobs()) {
        keys.emplace_back(schedule->Key(job));
      }
    }
    return UsageError(Quoted(word) +
                      " is neither a job of the helper's schedule nor a time "
                      "(five fields)" +
                      DidYouMean(NearestWords(word, keys)));
  }
  std::optional<HelperClock> clock;
  if (job_time) {
    clock.emplace(context.running, context.system, context.env);
    std::cout << "job " << QuoteForLog(word) << ": "
              << (*job_time ? Quoted(**job_time) : "no time") << " ("
              << clock->Line(context.running) << ")\n";
    spec = *job_time;
  }
  int64_t start = context.now;
  if (!options.from.empty()) {
    Result<LocalMinute> from = ParseMinuteOption(options.from, "--from");
    if (!from) return UsageError(from.error());
    start = FirstInstantAtOrAfter(context.env, *from);
  }
  const std::vector<LocalTime> found =
      NextDue(context.env, spec, start, static_cast<size_t>(options.count));
  for (const LocalTime& local : found) {
    std::cout << FormatLocalTime(local) << "  "
              << WhenFrom(local, start, options.from.empty()) << "\n";
  }
  if (found.size() < static_cast<size_t>(options.count)) {
    std::cout.flush();
    std::cerr << kTool << ": found " << found.size() << " of " << options.count
              << " due minutes within eight years\n";
    return 1;
  }
  return 0;
}

Command NextCommand() {
  return MakeCommand<NextOptions>(
      "next",
      "List the next minutes at which a pass would start SPEC, or the job "
      "of the helper's schedule that SPEC names",
      AddNextOptions, RunNext, &NextOptions::spec_words,
      Needs::kSchedule | Needs::kRunningHelper);
}

}  // namespace sh::inspect
