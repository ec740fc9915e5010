// The guard of the passes: the instance lock beside the schedule, and what
// the helper knows of the minutes judged, by itself or by a helper before
// it. The one owner of that state; the pass asks it whether to run, which
// minutes to judge, and whether each may be judged.
#ifndef SCHEDULEHELPER_PASS_GUARD_H_
#define SCHEDULEHELPER_PASS_GUARD_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "schedule/minute_rules.h"

namespace sh {

class Env;
class InstanceLock;

class PassGuard {
 public:
  // `env` is not owned and must outlive the guard.
  explicit PassGuard(Env* env);
  ~PassGuard();
  PassGuard(const PassGuard&) = delete;
  PassGuard& operator=(const PassGuard&) = delete;

  // From here on every pass holds the instance lock. Passes run before it
  // (tools, benchmarks) take no lock and keep the minutes judged in memory.
  void Guard() { guarded_ = true; }

  // True when this pass may go on: it holds the lock at
  // <support_folder>/ScheduleHelper.lock (taking it anew when the folder
  // was removed or replaced), there is no folder to lock or its file system
  // has no lock (logged once until it can be used), or passes are not
  // guarded. False while another helper holds it (logged once a wait), or
  // while the folder is there but cannot be opened (logged once until it
  // can).
  bool Hold(const std::string& support_folder);

  // Whether the last Hold took the lock anew: what lies beside it may have
  // been written by another helper meanwhile.
  bool taken_anew() const { return lock_taken_; }

  // The minutes the pass at UTC minute `now` judges (see PlanMinutes). Drops
  // a record the clock reset, says once a clock behind the record, and,
  // when no minute is judged, puts back a record file that went.
  MinutePlan Plan(int64_t now);

  // Records `minute` as judged before any of its jobs starts. False when it
  // must not be judged (logged): it could not be recorded, and the helper
  // before this one may have judged it.
  bool Judge(int64_t minute);

  // Whether this helper holds the lock.
  bool held() const;

 private:
  // Records `utc_minute` as judged, in memory and in the lock file; false
  // when the file could not take it. Without a minute, only puts back a
  // record file that was removed or replaced.
  bool Record(std::optional<int64_t> utc_minute);
  // Logs that the thing at the record's path was replaced, if it was.
  void LogReplacedRecord();

  Env* env_;
  // Null until the first Hold. Held, or the one waited on.
  std::unique_ptr<InstanceLock> lock_;
  bool guarded_ = false;
  bool told_waiting_ = false;
  bool lock_failing_ = false;    // said once until the lock can be used
  bool record_failing_ = false;  // said once until a record is written
  // The last minute judged, by this helper or one on record before it.
  std::optional<int64_t> last_judged_minute_;
  bool judged_here_ = false;       // this process has judged a minute
  bool lock_taken_ = false;        // by this pass: its minute is noted below
  int64_t lock_taken_minute_ = 0;  // the minute of the pass that took it
  bool told_behind_ = false;       // the clock behind the record was said
};

}  // namespace sh

#endif  // SCHEDULEHELPER_PASS_GUARD_H_
