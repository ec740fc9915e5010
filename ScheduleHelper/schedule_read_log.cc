#include "schedule_read_log.h"

#include "platform/env.h"
#include "platform/log.h"

namespace sh {

void ScheduleReadLog::Loaded(const std::string& path, const ScheduleLoad& load,
                             bool unchanged) {
  switch (load.state) {
    case ScheduleLoad::State::kSchedule:
      if (failing_) {
        const size_t jobs = load.schedule->jobs().size();
        env_->Log(LogPriority::kInfo,
                  "schedule file " + QuoteForLog(path) + " reads again: " +
                      std::to_string(jobs) + (jobs == 1 ? " job" : " jobs"));
      }
      failing_ = false;
      told_.clear();
      return;
    case ScheduleLoad::State::kMissing:
      // Nothing scheduled, in silence; a file that comes back broken is
      // said again.
      told_.clear();
      return;
    case ScheduleLoad::State::kRefused:
      break;
  }
  failing_ = true;
  const std::string reason = load.reason();
  if (IsRefusal(load.failure.code)) {
    told_.clear();
    env_->Log("error in schedule file " + QuoteForLog(path) + ": " + reason);
    return;
  }
  // A file that cannot be read has no bytes to compare: its reason stands
  // for it.
  const bool same_bytes =
      unchanged || load.failure.code == ScheduleCode::kUnreadable;
  if (same_bytes && reason == told_) return;
  told_ = reason;
  env_->Log("error in schedule file " + QuoteForLog(path) + ": " + reason +
            "; no job starts until it reads");
}

}  // namespace sh
