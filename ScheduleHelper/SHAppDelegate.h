// The helper's application delegate: the minute loop of schedule passes
// and the command file writer. A pass's steps have owners of their own:
// PassGuard (the lock), JobTracker (the jobs and their records) and the
// launcher (launch.h).
#ifndef SCHEDULEHELPER_SHAPPDELEGATE_H_
#define SCHEDULEHELPER_SHAPPDELEGATE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edition/edition.h"
#include "helper_life.h"
#include "job_tracker.h"
#include "launch.h"
#include "pass_guard.h"
#include "platform/env.h"
#include "platform/result.h"
#include "schedule/schedule.h"
#include "schedule/schedule_cache.h"
#include "schedule/schedule_file.h"
#include "schedule/snapshot.h"
#include "schedule_read_log.h"

namespace sh {

class RunLoop;
// The application's window; the helper never looks inside one.
class Window;

class SHAppDelegate {
 public:
  using ServerTypeSource = ServerType (*)();

  // `env` and `run_loop` are not owned and must outlive the delegate.
  // `server_type` is asked at the start of every pass (tests replace it).
  // The delegate takes the run loop's ended children (see jobEnded).
  SHAppDelegate(Env* env, RunLoop* run_loop,
                ServerTypeSource server_type = GetServerTypeForCurrentApp);
  ~SHAppDelegate();

  // Runs the first pass at once (see loadSchedule); by its return the next
  // pass, or the next try for the lock, is armed. From here on every pass
  // holds the instance lock; passes run before it (tools, benchmarks) take
  // no lock and keep the minutes judged in memory.
  // Logs the start line first (StartLine: version, pid, support folder,
  // zone, LC_TIME and the schedule's first reading); it is kept beside the
  // lock (LifeRecordPath) once this helper holds the lock.
  void applicationDidFinishLaunching();

  // At a stop, after the loop handed over the children that ended: writes
  // the records that changed (the ends' delayed write never comes), logs
  // the stop line (StopLine: the signal, the jobs left running) and, while
  // this helper holds the lock, keeps it beside the start line.
  void applicationWillTerminate(int signal);

  // The version the start line gives.
  void setVersion(std::string version) { version_ = std::move(version); }

  // One schedule pass, in steps: hold the guard, load the schedule, plan the
  // minutes, launch the due jobs, record, re-arm. It makes sure this helper
  // holds the instance lock beside the schedule (taking it anew when the
  // file was removed or replaced), reads the schedule afresh, starts every
  // job due in the minutes the pass judges (see PlanMinutes: the current
  // one, and up to five that a late pass skipped), and arms the timer of the
  // next pass (unless the build serves no edition, which is logged once and
  // ends the loop). Each minute is recorded as judged before its jobs
  // start, and no minute judged by this helper or a predecessor on record is
  // judged again. While another helper holds the lock, logs that once and
  // tries again every second, judging nothing. A lock that cannot be used
  // is logged once; passes go on with the minutes kept in memory. A stop
  // signal that arrives during the pass ends it before the next launch,
  // with one line saying how many due jobs were not started; one that
  // arrives while the file is read ends the read, and no minute is judged.
  // Jobs refused for one reason are logged one by one up to
  // RefusalLog::kLinesPerReason, then counted in one line.
  void loadSchedule();

  // Writes `text` (UTF-8) into the lowest free "N.cmd" of the shared job
  // folder. Failures show only as one log line "error in writing file: ...".
  // May be called from any thread.
  void writeCmdFile(std::string_view text);

  // Logs how a job this delegate started ended: "job <key> (pid N) exited
  // with status S after <duration>" (info for 0, warning otherwise) or
  // "... was killed by signal <NAME> after <duration>" (warning). A child
  // it did not start is passed over in silence.
  void jobEnded(const ChildEnd& end);
  // jobEnded for each of `ends` (the children of one wake); the ends are
  // written beside the lock a second later, with those that follow.
  void jobsEnded(const std::vector<ChildEnd>& ends);

  // Jobs started and not yet seen to end.
  size_t running_jobs() const { return jobs_.running(); }

  // What a pass asks, now and then while it reads the schedule file, to
  // learn that the helper is being stopped (RunLoop::StopPending; tests
  // replace it).
  void SetStopCheck(std::function<bool()> stop) {
    stop_pending_ = std::move(stop);
  }

  // A non-owning reference, stored and returned as it is.
  Window* window() const { return window_; }
  void setWindow(Window* window) { window_ = window; }

 private:
  // The steps of a pass, in order (see loadSchedule).
  // The support folder ("" when none can be used; said why).
  std::string FindFolder(ServerType type);
  // The start line, logged once, before anything else of the first pass,
  // naming that pass's own reading of the schedule (`load`: none when
  // there is no folder to read it in); kept for SaveLife.
  void LogStart(const std::string& support_folder,
                const std::optional<ScheduleLoad>& load);
  // Reads the schedule in `support_folder`: the one kept from the last pass
  // when the file holds the same bytes, else read afresh; nullopt without a
  // folder.
  std::optional<ScheduleLoad> ReadSchedule(const std::string& support_folder);
  // The schedule the pass judges, its reading said (see ScheduleReadLog);
  // null when none was read whole.
  std::shared_ptr<const Schedule> TakeSchedule(
      const std::string& support_folder,
      const std::optional<ScheduleLoad>& load);
  // Logs `plan`'s note, naming the jobs due in the minutes it let go, or at
  // a start after a gap one line naming those not started; records each
  // as missed.
  void SayMissed(const MinutePlan& plan, const Schedule* schedule);
  // Judges each minute of `plan` and starts its due jobs.
  void LaunchDueJobs(const MinutePlan& plan, const Schedule* schedule,
                     const ClockReading& clock, ServerType type);
  // Writes the last start (timed `now_micros` unless timed already) beside
  // the lock in `support_folder`.
  void SaveLife(const std::string& support_folder, int64_t now_micros);
  // The next pass: one to two seconds into the next minute.
  void ArmNextPass(const ClockReading& clock);
  // While another helper holds the lock: the next try for it.
  void ArmLockRetry();

  Env* env_;
  RunLoop* run_loop_;
  ServerTypeSource server_type_;
  Window* window_ = nullptr;  // not owned
  // The lock and the minutes judged.
  PassGuard guard_{env_};
  // The jobs started and the records of every job.
  JobTracker jobs_;
  // The last pass's schedule, kept while the file holds the same bytes.
  ScheduleCache schedule_cache_;
  ScheduleReadLog read_log_{env_};
  std::string version_ = "unknown";
  bool start_owed_ = false;  // the next pass logs the start line first
  LifeRecord life_;
  bool life_unsaved_ = false;  // the start waits for the lock to be written
  std::string life_path_;      // where it was written
  std::function<bool()> stop_pending_;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_SHAPPDELEGATE_H_
