// The helper's application delegate: the minute loop of schedule passes,
// the job launcher and the command file writer.
#ifndef SCHEDULEHELPER_SHAPPDELEGATE_H_
#define SCHEDULEHELPER_SHAPPDELEGATE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "edition/edition.h"
#include "helper_life.h"
#include "platform/env.h"
#include "platform/result.h"
#include "schedule/schedule.h"
#include "schedule/schedule_cache.h"
#include "schedule_read_log.h"

namespace sh {

class InstanceLock;
class JobRecords;
struct MinutePlan;
class RefusalLog;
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

  // One schedule pass: makes sure this helper holds the instance lock beside
  // the schedule (taking it anew when the file was removed or replaced),
  // reads the schedule afresh, starts every job due in the minutes the pass
  // judges (see PlanMinutes: the current one, and up to five that a late
  // pass skipped), and arms the timer of the next pass (unless the build
  // serves no edition, which is logged once and ends the loop). Each minute
  // is recorded as judged before its jobs start, and no minute judged by
  // this helper or a predecessor on record is judged again. While another
  // helper holds the lock, logs that once and tries again every second,
  // judging nothing. A lock that cannot be used is logged once; passes go
  // on with the minutes kept in memory. A stop signal that arrives during
  // the pass ends it before the next launch, with one line saying how many
  // due jobs were not started; one that arrives while the file is read ends
  // the read, and no minute is judged. Jobs refused for one reason are logged
  // one by one up to RefusalLog::kLinesPerReason, then counted in one line.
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
  size_t running_jobs() const { return running_.size(); }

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
  // True when this helper may judge: it holds the lock at
  // <support_folder>/ScheduleHelper.lock, or that lock cannot be used at
  // all. False while another helper holds it.
  bool HoldLock(const std::string& support_folder);
  // Records `utc_minute` as judged, in memory and in the lock file; false
  // when the file could not take it. Without a minute, only puts back a
  // record file that was removed or replaced.
  bool RecordJudged(std::optional<int64_t> utc_minute);
  // Logs that the thing at the record's path was replaced, if it was.
  void LogReplacedRecord();
  // Logs `plan`'s note, naming the jobs due in the minutes it let go, or at
  // a start after a gap one line naming those not started; records each
  // as missed.
  void SayMissed(const MinutePlan& plan, const Schedule* schedule);
  // The start line, logged, and kept for SaveLife.
  void LogStart();
  // Writes the last start (timed `now_micros` unless timed already) beside
  // the lock in `support_folder`.
  void SaveLife(const std::string& support_folder, int64_t now_micros);

  Env* env_;
  RunLoop* run_loop_;
  ServerTypeSource server_type_;
  Window* window_ = nullptr;  // not owned
  // Owned; null until the first start. Held, or the one waited on.
  std::unique_ptr<InstanceLock> lock_;
  bool guarded_ = false;  // passes hold the instance lock
  bool told_waiting_ = false;
  bool lock_failing_ = false;  // said once until the lock can be used
  // The last pass's schedule, kept while the file holds the same bytes.
  ScheduleCache schedule_cache_;
  ScheduleReadLog read_log_{env_};
  std::string version_ = "unknown";
  LifeRecord life_;
  bool life_unsaved_ = false;  // the start waits for the lock to be written
  std::string life_path_;      // where it was written
  std::function<bool()> stop_pending_;
  bool record_failing_ = false;
  // The last minute judged, by this helper or one on record before it.
  std::optional<int64_t> last_judged_minute_;
  bool judged_here_ = false;       // this process has judged a minute
  bool lock_taken_ = false;        // by this pass: its minute is noted below
  int64_t lock_taken_minute_ = 0;  // the minute of the pass that took it
  bool told_behind_ = false;       // the clock behind the record was said
  struct RunningJob {
    std::string key;
    int64_t started_monotonic_micros;
  };
  std::unordered_map<long, RunningJob> running_;  // by pid
  // The last start of each job, written beside the lock once a pass.
  std::unique_ptr<JobRecords> records_;
  bool records_save_armed_ = false;  // the ends' write is on a timer
};

// The host's executable: the helper's bundle path less its last three
// components, then "MacOS" and the edition's application name. Fails when
// the edition has no name or the bundle path is not
// <host>/Contents/Library/LoginItems/<name>.app with an absolute <host>:
// then there is no host to start.
Result<std::string> HostExecutablePath(Env* env, ServerType type);

// What every job started by one pass shares, made once per pass.
struct LaunchContext {
  // The host's executable, checked to be one that only root or the user can
  // change; or, when there is none to start, the reason logged for each job
  // ("no host executable: ..." or "cannot start <path>: ...").
  Result<std::string> host_path;
  // The jobs' environment, or why the schedule's `oci` cannot be used (then
  // no job starts).
  Result<JobEnvironment> environment;
};

// The launch context of a pass over `schedule`. Asks `env` once whether the
// host may be started (see Env::MayStartProgram).
LaunchContext MakeLaunchContext(Env* env, const Schedule& schedule,
                                ServerType type);

// Starts one due job with the job's `command` as arguments and the
// context's environment; its output goes to a journal stream named
// JobJournalIdentifier(key) where the helper's goes to the journal. A job
// that cannot be started returns false and is logged as "error in job
// <key>: <reason>", through `refusals` when set (which holds back lines of
// a reason logged often this pass). The started pid goes to `pid` (may be
// null).
bool LaunchJob(Env* env, const Schedule& schedule, const Job& job,
               const LaunchContext& context, RefusalLog* refusals = nullptr,
               long* pid = nullptr);

// "ScheduleHelper/<key>", the key escaped as in log lines (without quotes).
std::string JobJournalIdentifier(std::string_view key);

// The end line of a job, as SHAppDelegate::jobEnded logs it, and its
// priority.
std::string JobEndLine(std::string_view key, long pid, int wait_status,
                       int64_t duration_micros, LogPriority* priority);

// What LaunchJob would pass, for tools that explain a schedule. The job's
// arguments, or the reason LaunchJob would log.
Result<std::vector<std::string>> LaunchArguments(const Schedule& schedule,
                                                 const Job& job);
}  // namespace sh

#endif  // SCHEDULEHELPER_SHAPPDELEGATE_H_
