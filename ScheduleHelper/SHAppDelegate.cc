#include "SHAppDelegate.h"

#include <malloc.h>

#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "command_file.h"
#include "edition/support_folders.h"
#include "missed_jobs.h"
#include "platform/env.h"
#include "platform/instance_lock.h"
#include "platform/log.h"
#include "platform/minutes.h"
#include "platform/run_loop.h"
#include "refusal_log.h"
#include "schedule/compiled_time.h"
#include "schedule/minute_rules.h"
#include "schedule/schedule_file.h"

namespace sh {
namespace {

constexpr char kUnknownAppTypeLine[] = "error: unknown app type";
// How often a helper waiting for another one's lock tries again.
constexpr double kLockRetrySeconds = 1.0;

// The jobs of `schedule` due at `minute`, in table order.
std::vector<size_t> DueJobs(const Schedule& schedule, const Minute& minute) {
  std::vector<size_t> due;
  const std::vector<Job>& jobs = schedule.jobs();
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (Matches(schedule.CompiledTimeOf(jobs[i]), minute.fields)) {
      due.push_back(i);
    }
  }
  return due;
}

// ", for 03:19, 2 minutes late" for a start in a minute judged after its
// own; "" for one on time.
std::string LateText(const Minute& minute, int64_t now) {
  if (minute.utc >= now) return "";
  char text[64];
  snprintf(text, sizeof text, " for %02d:%02d, %lld minute%s late",
           minute.local.hour, minute.local.minute,
           static_cast<long long>(now - minute.utc),
           now - minute.utc == 1 ? "" : "s");
  return text;
}

// A stop in the middle of the read: no minute is judged on a schedule not
// read whole, and nothing is said of the file.
bool ReadStopped(const std::optional<ScheduleLoad>& load) {
  return load && load->state == ScheduleLoad::State::kRefused &&
         load->failure.code == ScheduleCode::kStopped;
}

}  // namespace

SHAppDelegate::SHAppDelegate(Env* env, RunLoop* run_loop,
                             ServerTypeSource server_type)
    : env_(env),
      run_loop_(run_loop),
      server_type_(server_type),
      jobs_(env, run_loop),
      stop_pending_(&RunLoop::StopPending) {
  run_loop_->SetChildEndHandler(
      [this](const std::vector<ChildEnd>& ends) { jobsEnded(ends); });
}

SHAppDelegate::~SHAppDelegate() { run_loop_->SetChildEndHandler(nullptr); }

void SHAppDelegate::applicationDidFinishLaunching() {
  guard_.Guard();
  start_owed_ = true;
  loadSchedule();
}

void SHAppDelegate::loadSchedule() {
  const ServerType type = server_type_();
  const std::string folder = FindFolder(type);
  // The first pass reads the schedule ahead of the guard, for the start
  // line it says before anything else; later passes, once they hold it.
  std::optional<ScheduleLoad> load;
  const bool starting = std::exchange(start_owed_, false);
  if (starting) {
    if (type != 0) load = ReadSchedule(folder);
    LogStart(folder, load);
  }
  if (type == 0) {
    env_->Log(kUnknownAppTypeLine);
    return;  // no timer: the loop ends here for good
  }
  // 1. Hold the guard, and the job records beside it.
  if (!guard_.Hold(folder)) return ArmLockRetry();
  jobs_.Open(folder, guard_.taken_anew());
  // 2. Load the schedule.
  if (!starting) load = ReadSchedule(folder);
  const std::shared_ptr<const Schedule> schedule = TakeSchedule(folder, load);
  // 3. Plan the minutes, by one reading of the clock.
  const ClockReading clock = ReadClock(env_);
  if (life_unsaved_ && !folder.empty()) SaveLife(folder, clock.micros);
  const MinutePlan plan = guard_.Plan(clock.utc);
  SayMissed(plan, schedule.get());
  // 4. Launch the due jobs: none on a schedule whose read a stop ended.
  if (!ReadStopped(load)) LaunchDueJobs(plan, schedule.get(), clock, type);
  // 5. Record: once a pass, and only when jobs started or ended.
  jobs_.SaveAfterPass(clock.micros, schedule.get());
  // 6. Re-arm.
  ArmNextPass(clock);
}

std::string SHAppDelegate::FindFolder(ServerType type) {
  return type == 0 ? std::string()
                   : CorvadaApplicationSupportFolder(env_, type).value_or("");
}

void SHAppDelegate::LogStart(const std::string& support_folder,
                             const std::optional<ScheduleLoad>& load) {
  const std::string line =
      StartLine(version_, OwnProcessId(), support_folder,
                env_->DescribeTimeSettings(), load ? &*load : nullptr);
  env_->Log(LogPriority::kInfo, line);
  // Timed by the first pass's reading of the clock, which writes it.
  life_.start = LifeEvent{0, line};
  life_.stop.reset();
  life_unsaved_ = true;
}

std::optional<ScheduleLoad> SHAppDelegate::ReadSchedule(
    const std::string& support_folder) {
  if (support_folder.empty()) {
    schedule_cache_.Clear();
    return std::nullopt;
  }
  LoadOptions options;
  options.cache = &schedule_cache_;
  // A large file is read in pieces, and a stop asked for between them.
  options.stop = stop_pending_;
  ScheduleLoad load =
      LoadSchedule(env_, ScheduleFilePath(support_folder), options);
  // The memory of a parse (the file's bytes, the parser's, the tables'
  // growth) is given back once it is done: the heap's thresholds keep it
  // otherwise, and an unchanged file is digested in pieces and needs none
  // of it again.
  if (load.state != ScheduleLoad::State::kMissing &&
      !schedule_cache_.reused()) {
    malloc_trim(0);
  }
  return load;
}

std::shared_ptr<const Schedule> SHAppDelegate::TakeSchedule(
    const std::string& support_folder,
    const std::optional<ScheduleLoad>& load) {
  if (!load) return nullptr;
  if (!ReadStopped(load)) {
    read_log_.Loaded(ScheduleFilePath(support_folder), *load,
                     schedule_cache_.unchanged());
  }
  return load->schedule;
}

void SHAppDelegate::SayMissed(const MinutePlan& plan,
                              const Schedule* schedule) {
  std::vector<MissedJob> missed;
  int64_t from = plan.let_go_first;
  if (schedule != nullptr && plan.let_go_last >= plan.let_go_first) {
    missed =
        MissedJobs(env_, *schedule, plan.let_go_first, plan.let_go_last, &from);
  }
  const std::string cut =
      from > plan.let_go_first ? " in their last 24 hours" : "";
  if (!plan.note.empty()) {
    env_->Log(missed.empty()
                  ? plan.note
                  : plan.note + "; due then" + cut + " and not started: " +
                        NameMissedJobs(*schedule, missed));
  } else if (!missed.empty()) {
    // No helper ran: not a failure of this one, but nobody else says it.
    env_->Log(LogPriority::kWarning,
              "jobs due while no helper ran, " + FormatUtcMinute(from) +
                  " to " + FormatUtcMinute(plan.let_go_last) +
                  ", not started: " + NameMissedJobs(*schedule, missed));
  }
  for (const MissedJob& job : missed) {
    jobs_.Missed(schedule->Key(schedule->jobs()[job.job]), job.last_minute);
  }
}

void SHAppDelegate::LaunchDueJobs(const MinutePlan& plan,
                                  const Schedule* schedule,
                                  const ClockReading& clock, ServerType type) {
  // Made at the first due job, for every minute the pass judges: the host
  // is checked once a pass.
  std::optional<LaunchContext> context;
  RefusalLog refusals(env_);  // counts what it did not log when it goes
  for (int64_t utc : plan.minutes) {
    if (RunLoop::StopRequested()) break;
    // Nothing scheduled is judged all the same: no gap to catch up later.
    // Each minute is judged with its own local fields, a late one too.
    std::optional<Minute> minute;
    std::vector<size_t> due;
    if (schedule != nullptr) {
      minute = MinuteAt(env_, utc, clock.first_weekday);
      due = DueJobs(*schedule, *minute);
    }
    // Asking the kernel for a pending stop costs a call: only a minute
    // with jobs to start asks before it is recorded.
    if (!due.empty() && RunLoop::StopPending()) break;
    // Recorded before any job starts.
    if (!guard_.Judge(utc)) continue;
    const std::string late = due.empty() ? "" : LateText(*minute, clock.utc);
    for (size_t n = 0; n < due.size(); ++n) {
      // Asked before each launch, not each job: it costs a system call, and
      // jobs started keep running.
      if (RunLoop::StopPending()) {
        refusals.Finish();
        const size_t left = due.size() - n;
        env_->Log("stopping: " + std::to_string(left) +
                  (left == 1 ? " due job" : " due jobs") + " not started");
        break;
      }
      if (!context) context = MakeLaunchContext(env_, *schedule, type);
      const Job& job = schedule->jobs()[due[n]];
      long pid = -1;
      if (LaunchJob(env_, *schedule, job, *context, &refusals, &pid)) {
        std::string key(schedule->Key(job));
        env_->Log(LogPriority::kInfo, "started job " + QuoteForLog(key) +
                                          " (pid " + std::to_string(pid) + ")" +
                                          late);
        jobs_.Started(std::move(key), pid, clock.micros,
                      utc < clock.utc ? std::optional(utc) : std::nullopt);
      }
    }
  }
}

void SHAppDelegate::ArmNextPass(const ClockReading& clock) {
  run_loop_->ArmTimer(NextPassDelay(env_, clock), [this] { loadSchedule(); });
}

void SHAppDelegate::ArmLockRetry() {
  run_loop_->ArmTimer(kLockRetrySeconds, [this] { loadSchedule(); });
}

void SHAppDelegate::SaveLife(const std::string& support_folder,
                             int64_t now_micros) {
  // Only for tools to read: a failure here is not worth a line.
  life_unsaved_ = false;
  if (life_.start->micros == 0) life_.start->micros = now_micros;
  life_path_ = LifeRecordPath(support_folder);
  (void)env_->ReplacePrivateFile(life_path_, FormatLifeRecord(life_));
}

void SHAppDelegate::jobEnded(const ChildEnd& end) { jobs_.Ended(end); }

void SHAppDelegate::jobsEnded(const std::vector<ChildEnd>& ends) {
  jobs_.EndedAll(ends);
}

void SHAppDelegate::applicationWillTerminate(int signal) {
  // The ends the loop handed over last have no delayed write to come.
  jobs_.SaveNow();
  const std::string line =
      StopLine(OwnProcessId(), signal, jobs_.RunningKeys());
  env_->Log(LogPriority::kInfo, line);
  // Another helper's start stays on record: this one's stop is kept only
  // while it holds the lock it wrote its start under.
  if (life_path_.empty() || !guard_.held()) return;
  life_.stop = LifeEvent{env_->NowMicros(), line};
  (void)env_->ReplacePrivateFile(life_path_, FormatLifeRecord(life_));
}

void SHAppDelegate::writeCmdFile(std::string_view text) {
  // The sender learns nothing; a failure shows only in the log.
  WriteCommandFile(env_, server_type_(), text, nullptr);
}

}  // namespace sh
