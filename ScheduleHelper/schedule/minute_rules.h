// Which minutes a pass judges, given the last minute judged and the clock:
// the rules for late passes and clock steps, in one place.
#ifndef SCHEDULEHELPER_SCHEDULE_MINUTE_RULES_H_
#define SCHEDULEHELPER_SCHEDULE_MINUTE_RULES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sh {

// A late pass judges at most this many skipped minutes; more were skipped
// by a suspend or a large step and are let go.
constexpr int64_t kMaxCatchUpMinutes = 5;
// A last judged minute up to this far ahead of the clock is a small step
// back (its minutes are not judged again); further ahead, the clock was
// reset and the record is dropped.
constexpr int64_t kMaxStepBackMinutes = 3 * 60;

// What one pass does with the minutes since the last one judged.
struct MinutePlan {
  // The UTC minutes (since the Unix epoch) to judge, oldest first; each is
  // after the last judged minute, unless that is dropped.
  std::vector<int64_t> minutes;
  // The last judged minute is dropped: the clock was reset.
  bool reset = false;
  // The clock is behind the last judged minute, by at most
  // kMaxStepBackMinutes: nothing is judged until it passes it.
  bool behind = false;
  // One line to log, or empty.
  std::string note;
  // The minutes skipped past the catch-up limit and let go, said or not
  // (none when `let_go_last` < `let_go_first`): their jobs are missed.
  int64_t let_go_first = 0;
  int64_t let_go_last = -1;
};

// The plan of a pass at UTC minute `now`. `last_judged` is the last minute
// judged (by this helper or one before it), if any. `quiet_skip` keeps a
// skip past the catch-up limit silent (no helper ran in between, so no pass
// was late). Pure.
MinutePlan PlanMinutes(std::optional<int64_t> last_judged, int64_t now,
                       bool quiet_skip);

// The line a helper logs when a pass first finds the clock, at UTC minute
// `now`, behind the last judged minute `last` (see MinutePlan::behind).
std::string BehindClockNote(int64_t last, int64_t now);

// "YYYY-MM-DD HH:MM UTC" for a UTC minute since the Unix epoch.
std::string FormatUtcMinute(int64_t minute);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_MINUTE_RULES_H_
