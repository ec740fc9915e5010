// The jobs this helper started and the records of every job: the one owner
// of both. A pass notes its starts and misses here, the run loop the ends,
// and the tracker writes the records beside the lock: once a pass, a
// second after ends, and at a stop.
#ifndef SCHEDULEHELPER_JOB_TRACKER_H_
#define SCHEDULEHELPER_JOB_TRACKER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "job_records.h"
#include "platform/env.h"

namespace sh {

class RunLoop;
class Schedule;

class JobTracker {
 public:
  // `env` and `run_loop` are not owned and must outlive the tracker.
  JobTracker(Env* env, RunLoop* run_loop);
  ~JobTracker();
  JobTracker(const JobTracker&) = delete;
  JobTracker& operator=(const JobTracker&) = delete;

  // Reads the records beside the lock in `support_folder` at the first
  // pass, and again when the lock was `taken_anew`: another helper may have
  // held it and written records meanwhile.
  void Open(const std::string& support_folder, bool taken_anew);

  // Notes that `key` started as process `pid` at `now_micros` (UTC);
  // `due_minute` is the UTC minute it was due for when that lies before
  // the start's.
  void Started(std::string key, long pid, int64_t now_micros,
               std::optional<int64_t> due_minute);
  // Notes that `key` was due at UTC minute `minute` and did not start.
  void Missed(std::string_view key, int64_t minute);

  // Logs how a job this tracker started ended (see JobEndLine) and records
  // it. A child it did not start is passed over in silence.
  void Ended(const ChildEnd& end);
  // Ended for each of `ends` (the children of one wake); the ends are
  // written a second later, with those that follow.
  void EndedAll(const std::vector<ChildEnd>& ends);

  // At the end of a pass over `schedule` (null: none read), when jobs
  // started or ended: writes the records that changed. A key the schedule
  // no longer holds is dropped once it has been idle long enough.
  void SaveAfterPass(int64_t now_micros, const Schedule* schedule);
  // At a stop: writes what changed (the ends' delayed write never comes).
  void SaveNow();

  // Jobs started and not yet seen to end, and their keys in the order they
  // started.
  size_t running() const { return running_.size(); }
  std::vector<std::string> RunningKeys() const;

 private:
  struct RunningJob {
    std::string key;
    int64_t started_monotonic_micros;
  };

  Env* env_;
  RunLoop* run_loop_;
  std::unordered_map<long, RunningJob> running_;  // by pid
  JobRecords records_;
  bool save_armed_ = false;  // the ends' write is on a timer
};

}  // namespace sh

#endif  // SCHEDULEHELPER_JOB_TRACKER_H_
