// The jobs due in minutes no pass judged: a stretch let go after a clock
// jump, or the time no helper ran. Named in one line and recorded as
// missed, so that nobody learns of a job that did not run by its absence.
#ifndef SCHEDULEHELPER_MISSED_JOBS_H_
#define SCHEDULEHELPER_MISSED_JOBS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "schedule/schedule.h"

namespace sh {

class Env;

// Only the last day of a longer stretch is looked at: a helper started
// after a month away says what it missed yesterday, at a day's cost.
constexpr int64_t kMissedLookBackMinutes = 24 * 60;
// A line names this many jobs, then counts the rest.
constexpr size_t kMissedJobsNamed = 10;

struct MissedJob {
  size_t job;               // index into the schedule's jobs
  uint32_t times;           // minutes it was due in
  int64_t last_minute = 0;  // the last of them (UTC)
};

// The jobs of `schedule` due in UTC minutes `first` to `last`, of which only
// the last kMissedLookBackMinutes are judged (`*judged_from` gets the first
// minute judged; may be null), each minute in its own local time. In table
// order. Judges each distinct time once per local hour.
std::vector<MissedJob> MissedJobs(Env* env, const Schedule& schedule,
                                  int64_t first, int64_t last,
                                  int64_t* judged_from = nullptr);

// `"a" (3 times), "b", ... and N more`: the first kMissedJobsNamed keys, as
// log lines quote them.
std::string NameMissedJobs(const Schedule& schedule,
                           const std::vector<MissedJob>& missed);

}  // namespace sh

#endif  // SCHEDULEHELPER_MISSED_JOBS_H_
