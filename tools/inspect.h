// schedule-inspect's logic, apart from its command line: judging chosen
// minutes, finding the next due minutes through clock changes, explaining a
// time specification and checking a whole schedule file. All judging is done
// by the helper's own library (IsJobDue, ExpandTimeSpecField, the schedule
// reader); this file only asks it questions and words the answers.
#ifndef TOOLS_INSPECT_H_
#define TOOLS_INSPECT_H_

#include <array>
#include <compare>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edition/edition.h"
#include "platform/env.h"
#include "platform/posix_env.h"

namespace sh::inspect {

// A local wall-clock minute, written "YYYY-MM-DD HH:MM".
struct LocalMinute {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
  auto operator<=>(const LocalMinute&) const = default;
};

// Parses exactly "YYYY-MM-DD HH:MM" (a real calendar date, 00:00..23:59).
std::optional<LocalMinute> ParseLocalMinute(std::string_view text);

// The LocalTime of that minute as a clock would show it: weekday from the
// date, second 0, offset 0 (unknown).
LocalTime LocalTimeOf(const LocalMinute& minute);

// "YYYY-MM-DD HH:MM +hhmm": local time and its offset east of UTC.
std::string FormatLocalTime(const LocalTime& local);

// Whether a pass whose snapshot shows `at` would start `time_spec`, with the
// week starting on `first_weekday` (0 = Sunday).
bool IsDueAt(std::string_view time_spec, const LocalMinute& at,
             int first_weekday);

// The first whole UTC minute (seconds since the epoch) at which the local
// clock of `env` shows `minute` or later: the first of two occurrences when
// the clocks go back, the first minute after the gap when `minute` is
// skipped.
int64_t FirstInstantAtOrAfter(Env* env, const LocalMinute& minute);

// The UTC minute that holds `micros`.
int64_t WholeMinuteOf(int64_t micros);

// How far `NextDue` looks: eight years of real minutes.
constexpr int64_t kNextHorizonMinutes = (8 * 365 + 2) * 24 * 60;

// The local times of the first `count` real minutes from `start_seconds`
// (a whole UTC minute) on, inside `horizon_minutes`, at which a pass would
// find `time_spec` due; local time and first weekday from `env`. Minutes
// that occur twice are listed twice, skipped ones never. Gives the same
// answer as judging every minute in turn, only faster: it passes over whole
// days and hours whose fields cannot match.
std::vector<LocalTime> NextDue(Env* env,
                               std::optional<std::string_view> time_spec,
                               int64_t start_seconds, size_t count,
                               int64_t horizon_minutes = kNextHorizonMinutes);

// English names.
const char* WeekdayName(int weekday);  // 0 = Sunday; "Sun".."Sat"
const char* FieldName(int position);   // "minute" .. "day of week"

// --- explain -----------------------------------------------------------------

// An error is a job that can never run or cannot start; a warning is a
// surprise that still runs.
enum class Severity { kWarning, kError };

// One thing `check` or `explain` found. `code` is a stable word,
// `field` what it is about ("file", "host", "oci", "Jobs", "entry",
// "command", "time", "time.minute" .. "time.day_of_week"), `fix` what to
// write instead (empty when there is no clear fix).
struct Finding {
  std::string code;
  Severity severity = Severity::kWarning;
  std::string field;
  std::string message;
  std::string fix;
};

// One field after splitting: its text (absent when the time spec has too few
// parts) and the values it allows that can occur, sorted, without repeats.
struct FieldReport {
  std::optional<std::string> text;
  bool any = false;          // exactly "*": matches every value
  std::vector<int> allowed;  // in bounds, when !any
};

struct SpecReport {
  std::array<FieldReport, 5> fields;
  int part_count = 0;  // parts the text is cut into at spaces
  bool never_due = false;
  std::string when;  // one sentence: when it is due, or why never
  std::vector<std::string> warnings;  // the messages of `findings`
  std::vector<Finding> findings;      // all warnings
};

// Splits, expands and words `time_spec` for a week starting on
// `first_weekday`. Every surprise of the matching rules present in the text
// gives one warning; a spec that means what cron would mean gives none.
SpecReport ExplainSpec(std::string_view time_spec, int first_weekday);

// The lines `explain` prints.
std::vector<std::string> ExplainLines(std::string_view time_spec,
                                      int first_weekday);

// A value for display: JSON string syntax, so tabs and line ends show.
std::string Quoted(std::string_view text);

// --- week --------------------------------------------------------------------

struct WeekDay {
  LocalMinute date;            // hour and minute 0
  int weekday = 0;             // 0 = Sunday
  std::array<int, 24> jobs{};  // jobs that start at least once in the hour
  std::array<bool, 24> hour_occurs{};
};

struct WeekJob {
  std::string key;
  int starts = 0;  // in the whole week
};

struct Week {
  std::vector<WeekDay> days;  // seven local dates from the first
  std::vector<WeekJob> jobs;
  std::vector<std::string> notes;
};

// Counts, for the seven local days from `first_day` on, how many jobs of
// `file` are due in each local hour, and how often each job is due. A file that
// cannot be read gives nullopt and `error`.
std::optional<Week> BuildWeek(Env* env, const std::string& file,
                              ServerType type, const LocalMinute& first_day,
                              bool check_host, std::string* error);

// The grid as text; ANSI colours when `colour`.
std::string RenderWeek(const Week& week, bool colour);

// --- the tool's Env ----------------------------------------------------------

// The real environment, but looking only: support folders are found and not
// created, and log lines are kept for the caller instead of reaching the
// system log.
class InspectEnv : public PosixEnv {
 public:
  explicit InspectEnv(Options options) : PosixEnv(std::move(options)) {}
  bool CreateFolders(const std::string& path, uint32_t mode,
                     std::string* error) override;
  void Log(const std::string& message) override;

  std::vector<std::string> log_lines;
  // When set, CreateFolders really creates (write-cmd needs it).
  bool allow_writes = false;
};

}  // namespace sh::inspect

#endif  // TOOLS_INSPECT_H_
