// schedule-inspect week: how many jobs of a schedule start in each local
// hour of seven days, drawn as a grid.
#ifndef TOOLS_WEEK_H_
#define TOOLS_WEEK_H_

#include <array>
#include <string>
#include <vector>

#include "command.h"
#include "common.h"
#include "edition/edition.h"
#include "platform/env.h"
#include "platform/result.h"

namespace sh::inspect {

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
// `file` are due in each local hour, and how often each job is due. Refused
// when `file` cannot be read as a schedule; a missing file is a week with
// no jobs and a note that nothing is scheduled.
Result<Week> BuildWeek(Env* env, const LoadedFile& file, ServerType type,
                       const LocalMinute& first_day, bool check_host);
// The same for the file at `file`, loaded here.
Result<Week> BuildWeek(Env* env, const std::string& file, ServerType type,
                       const LocalMinute& first_day, bool check_host);

// The grid as text; ANSI colours when `colour`.
std::string RenderWeek(const Week& week, bool colour);

struct WeekOptions {
  std::string file;  // empty: the helper's own schedule
  std::string from;  // empty: today
};

// Prints the grid of the week from `from` (its date); 2 when the schedule
// cannot be read.
int RunWeek(const WeekOptions& options, Context& context);

Command WeekCommand();

}  // namespace sh::inspect

#endif  // TOOLS_WEEK_H_
