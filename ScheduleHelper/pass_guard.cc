#include "pass_guard.h"

#include "platform/env.h"
#include "platform/instance_lock.h"
#include "platform/log.h"
#include "platform/result.h"

namespace sh {

PassGuard::PassGuard(Env* env) : env_(env) {}

PassGuard::~PassGuard() = default;

bool PassGuard::held() const { return lock_ && lock_->held(); }

bool PassGuard::Hold(const std::string& support_folder) {
  if (!guarded_) return true;
  const std::string path = InstanceLockPath(support_folder);
  if (lock_ && lock_->held() && lock_->path() == path && lock_->StillAtPath()) {
    return true;
  }
  // A wait goes on on the folder it began on. Otherwise (none yet, or the
  // folder held was removed or replaced) the folder at the path now is
  // taken before the old one is let go, so that no waiting helper slips in
  // between.
  std::unique_ptr<InstanceLock> old;
  std::unique_ptr<InstanceLock> lock;
  if (lock_ && !lock_->held() && lock_->path() == path) {
    lock = std::move(lock_);
  } else {
    old = std::move(lock_);
    lock = std::make_unique<InstanceLock>(path);
  }
  long holder = 0;
  const Result<bool> taken = lock->TryAcquire(&holder);
  old.reset();
  if (!taken && taken.code() == FailureCode::kIOError) {
    // A folder that is there but cannot be opened now (no read permission,
    // no descriptor left) may still hold a schedule that a second helper
    // reads: nothing is judged until it can be locked, tried every second.
    if (!lock_failing_) {
      env_->Log("error in lock file " + QuoteForLog(path) + ": " +
                taken.error() +
                "; no minute is judged until its folder can be locked");
    }
    lock_failing_ = true;
    last_judged_minute_.reset();
    judged_here_ = false;
    return false;
  }
  if (!taken) {
    // No folder to lock (and then no schedule either), or a file system
    // with no lock at all, where no helper can keep another out: running
    // unguarded beats never starting a job; minutes judged are then kept
    // by this process alone, and the lock is tried every pass.
    if (!lock_failing_) {
      env_->Log("error in lock file" +
                (path.empty() ? std::string() : " " + QuoteForLog(path)) +
                ": " + taken.error());
    }
    lock_failing_ = true;
    return true;
  }
  lock_failing_ = false;
  if (!*taken) {
    // The holder's record rules from here on. A minute of ours kept past
    // this wait would later be caught up from, re-judging the minutes the
    // other helper judged.
    lock_ = std::move(lock);
    last_judged_minute_.reset();
    judged_here_ = false;
    if (!told_waiting_) {
      told_waiting_ = true;
      env_->Log(holder > 0
                    ? "another ScheduleHelper (pid " + std::to_string(holder) +
                          ") is running; waiting for it to end"
                    : "another ScheduleHelper is running; waiting "
                      "for it to end");
    }
    return false;
  }
  told_waiting_ = false;
  lock_ = std::move(lock);
  lock_taken_ = true;
  LogReplacedRecord();
  if (lock_->RecordMalformed()) {
    env_->Log("error in lock file " + QuoteForLog(path) +
              ": its record is not a pid and a minute; it is dropped");
  }
  // The later of the two is what was judged: a record another helper kept
  // meanwhile, or ours carried over to a new folder.
  const std::optional<int64_t> recorded = lock_->LastJudgedMinute();
  if (recorded && (!last_judged_minute_ || *recorded > *last_judged_minute_)) {
    last_judged_minute_ = recorded;
  } else if (last_judged_minute_ && recorded != last_judged_minute_) {
    const bool judged_here = judged_here_;
    Record(*last_judged_minute_);
    judged_here_ = judged_here;
  }
  return true;
}

MinutePlan PassGuard::Plan(int64_t now) {
  // Until this process judged a minute, a gap since the record is time no
  // helper ran, not a late pass: nothing to say about it.
  if (lock_taken_) {
    lock_taken_ = false;
    lock_taken_minute_ = now;
  }
  MinutePlan plan = PlanMinutes(last_judged_minute_, now, !judged_here_);
  if (plan.reset) last_judged_minute_.reset();
  // A clock behind the record is said once, until a pass judges again.
  if (plan.behind && !told_behind_) {
    env_->Log(BehindClockNote(*last_judged_minute_, now));
  }
  told_behind_ = plan.behind || (told_behind_ && plan.minutes.empty());
  // A pass that judges no minute still puts back a record file that went.
  if (plan.minutes.empty()) Record(std::nullopt);
  return plan;
}

bool PassGuard::Judge(int64_t minute) {
  // A helper that dies mid-pass leaves the rest of that minute unstarted
  // rather than starting it twice. A minute that cannot be recorded is
  // judged only when no helper before this one can have judged it: after
  // the minute it took the lock in (a restart within the minute then
  // starts nothing twice).
  if (!Record(minute) && guarded_ && held() && minute <= lock_taken_minute_) {
    env_->Log("error in lock file " + QuoteForLog(lock_->path()) + ": " +
              FormatUtcMinute(minute) +
              " is not judged: it cannot be recorded, and the helper "
              "before this one may have judged it");
    return false;
  }
  return true;
}

void PassGuard::LogReplacedRecord() {
  const std::string replaced = lock_->TakeReplacedNote();
  if (!replaced.empty()) {
    env_->Log("error in lock file " + QuoteForLog(lock_->path()) + ": " +
              replaced + "; replaced by a new one");
  }
}

bool PassGuard::Record(std::optional<int64_t> utc_minute) {
  if (utc_minute) {
    last_judged_minute_ = utc_minute;
    judged_here_ = true;
  }
  if (!lock_ || !lock_->held()) return false;
  std::string error;
  const bool recorded = utc_minute
                            ? lock_->RecordJudgedMinute(*utc_minute, &error)
                            : lock_->KeepRecord(&error);
  LogReplacedRecord();
  if (!recorded && !record_failing_) {
    env_->Log("error in lock file " + QuoteForLog(lock_->path()) + ": " +
              error);
  }
  record_failing_ = !recorded;
  return recorded;
}

}  // namespace sh
