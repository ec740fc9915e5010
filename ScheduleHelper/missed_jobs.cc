#include "missed_jobs.h"

#include <algorithm>

#include "platform/env.h"
#include "platform/log.h"
#include "schedule/due_counts.h"
#include "schedule/snapshot.h"

namespace sh {

std::vector<MissedJob> MissedJobs(Env* env, const Schedule& schedule,
                                  int64_t first, int64_t last,
                                  int64_t* judged_from) {
  // As a difference: a planted record may lie near the limits.
  if (last >= first &&
      static_cast<uint64_t>(last) - static_cast<uint64_t>(first) >=
          static_cast<uint64_t>(kMissedLookBackMinutes)) {
    first = last - kMissedLookBackMinutes + 1;
  }
  if (judged_from != nullptr) *judged_from = first;
  std::vector<MissedJob> missed;
  if (last < first) return missed;
  const int first_weekday = env->FirstWeekday();
  const std::vector<DueCount> counts = CountDueMinutes(
      schedule.compiled_times(), first, last, [&](int64_t minute) {
        return MinuteAt(env, minute, first_weekday).fields;
      });
  const std::vector<Job>& jobs = schedule.jobs();
  for (size_t i = 0; i < jobs.size(); ++i) {
    const DueCount& count = counts[jobs[i].time_index];
    if (count.times > 0) missed.push_back({i, count.times, count.last_minute});
  }
  return missed;
}

std::string NameMissedJobs(const Schedule& schedule,
                           const std::vector<MissedJob>& missed) {
  std::string text;
  const size_t named = std::min(missed.size(), kMissedJobsNamed);
  for (size_t i = 0; i < named; ++i) {
    if (i > 0) text += ", ";
    text += QuoteForLog(schedule.Key(schedule.jobs()[missed[i].job]));
    if (missed[i].times > 1) {
      text += " (" + std::to_string(missed[i].times) + " times)";
    }
  }
  if (missed.size() > named) {
    text += " and " + std::to_string(missed.size() - named) + " more";
  }
  return text;
}

}  // namespace sh
