#include "job_tracker.h"

#include <algorithm>
#include <unordered_set>

#include "launch.h"
#include "platform/instance_lock.h"
#include "platform/run_loop.h"
#include "schedule/schedule.h"

namespace sh {
namespace {

// How long the ends of jobs wait to be written together.
constexpr double kEndsWriteDelaySeconds = 1.0;

}  // namespace

JobTracker::JobTracker(Env* env, RunLoop* run_loop)
    : env_(env), run_loop_(run_loop), records_(env, OwnProcessId()) {}

JobTracker::~JobTracker() = default;

void JobTracker::Open(const std::string& support_folder, bool taken_anew) {
  const std::string path = JobRecordsPath(support_folder);
  if (!records_.LoadedFrom(path) || taken_anew) records_.Load(path);
}

void JobTracker::Started(std::string key, long pid, int64_t now_micros,
                         std::optional<int64_t> due_minute) {
  records_.Started(key, now_micros, pid, due_minute);
  running_[pid] = RunningJob{std::move(key), env_->MonotonicMicros()};
}

void JobTracker::Missed(std::string_view key, int64_t minute) {
  records_.Missed(key, minute);
}

void JobTracker::Ended(const ChildEnd& end) {
  auto it = running_.find(end.pid);
  if (it == running_.end()) return;
  const int64_t duration =
      end.monotonic_micros - it->second.started_monotonic_micros;
  LogPriority priority = LogPriority::kWarning;
  const std::string line =
      JobEndLine(it->second.key, end.pid, end.wait_status, duration, &priority);
  records_.Ended(it->second.key, end.pid, env_->NowMicros(), end.wait_status,
                 duration);
  running_.erase(it);
  env_->Log(priority, line);
}

void JobTracker::EndedAll(const std::vector<ChildEnd>& ends) {
  for (const ChildEnd& end : ends) Ended(end);
  // Children end one wake at a time: the ends of the next second are
  // written together, so that thousands of short jobs cost a few writes.
  if (!records_.dirty() || save_armed_) return;
  save_armed_ = true;
  run_loop_->ArmTimer(kEndsWriteDelaySeconds, [this] {
    save_armed_ = false;
    records_.Save(env_->NowMicros(), nullptr);
  });
}

void JobTracker::SaveAfterPass(int64_t now_micros, const Schedule* schedule) {
  // The keys are gathered once, at the first record old enough to ask
  // about: a walk of the jobs for each would cost records × jobs.
  std::unordered_set<std::string_view> keys;
  bool gathered = false;
  records_.Save(now_micros, [&](std::string_view key) {
    if (schedule == nullptr) return true;  // unread: no key is known gone
    if (!gathered) {
      gathered = true;
      keys.reserve(schedule->jobs().size());
      for (const Job& job : schedule->jobs()) keys.insert(schedule->Key(job));
    }
    return keys.count(key) != 0;
  });
}

void JobTracker::SaveNow() { records_.Save(env_->NowMicros(), nullptr); }

std::vector<std::string> JobTracker::RunningKeys() const {
  std::vector<std::pair<int64_t, long>> order;  // start, pid
  order.reserve(running_.size());
  for (const auto& [pid, job] : running_) {
    order.emplace_back(job.started_monotonic_micros, pid);
  }
  std::sort(order.begin(), order.end());
  std::vector<std::string> keys;
  keys.reserve(order.size());
  for (const auto& [started, pid] : order) keys.push_back(running_.at(pid).key);
  return keys;
}

}  // namespace sh
