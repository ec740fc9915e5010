#include "SHAppDelegate.h"

#include <malloc.h>
#include <sys/wait.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "command_file.h"
#include "edition/support_folders.h"
#include "job_records.h"
#include "missed_jobs.h"
#include "platform/env.h"
#include "platform/instance_lock.h"
#include "platform/log.h"
#include "platform/minutes.h"
#include "platform/path.h"
#include "platform/processes.h"
#include "platform/run_loop.h"
#include "refusal_log.h"
#include "schedule/compiled_time.h"
#include "schedule/minute_rules.h"
#include "schedule/schedule_file.h"
#include "schedule/snapshot.h"

namespace sh {
namespace {

constexpr char kUnknownAppTypeLine[] = "error: unknown app type";
// The host's bundle folder lies this many levels above the helper's bundle
// (<host>/Contents/Library/LoginItems/<helper>.app).
constexpr int kBundleLevelsToHost = 3;
// How often a helper waiting for another one's lock tries again.
constexpr double kLockRetrySeconds = 1.0;
// How long the ends of jobs wait to be written together.
constexpr double kEndsWriteDelaySeconds = 1.0;

// The jobs of `schedule` due at `minute`, in table order.
std::vector<size_t> DueJobs(const Schedule& schedule,
                            const MinuteFields& minute) {
  std::vector<size_t> due;
  const std::vector<Job>& jobs = schedule.jobs();
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (Matches(schedule.CompiledTimeOf(jobs[i]), minute)) due.push_back(i);
  }
  return due;
}

// ", for 03:19, 2 minutes late" for a start in a minute judged after its
// own; "" for one on time.
std::string LateText(Env* env, int64_t minute, int64_t now_minute) {
  if (minute >= now_minute) return "";
  const LocalTime local = env->ToLocalTime(StartOfUtcMinute(minute));
  char text[64];
  snprintf(text, sizeof text, " for %02d:%02d, %lld minute%s late", local.hour,
           local.minute, static_cast<long long>(now_minute - minute),
           now_minute - minute == 1 ? "" : "s");
  return text;
}

}  // namespace

SHAppDelegate::SHAppDelegate(Env* env, RunLoop* run_loop,
                             ServerTypeSource server_type)
    : env_(env),
      run_loop_(run_loop),
      server_type_(server_type),
      stop_pending_(&RunLoop::StopPending),
      records_(std::make_unique<JobRecords>(env, OwnProcessId())) {
  run_loop_->SetChildEndHandler(
      [this](const std::vector<ChildEnd>& ends) { jobsEnded(ends); });
}

SHAppDelegate::~SHAppDelegate() { run_loop_->SetChildEndHandler(nullptr); }

void SHAppDelegate::jobEnded(const ChildEnd& end) {
  auto it = running_.find(end.pid);
  if (it == running_.end()) return;
  LogPriority priority = LogPriority::kWarning;
  const std::string line = JobEndLine(
      it->second.key, end.pid, end.wait_status,
      end.monotonic_micros - it->second.started_monotonic_micros, &priority);
  records_->Ended(it->second.key, end.pid, env_->NowMicros(), end.wait_status,
                  end.monotonic_micros - it->second.started_monotonic_micros);
  running_.erase(it);
  env_->Log(priority, line);
}

void SHAppDelegate::jobsEnded(const std::vector<ChildEnd>& ends) {
  for (const ChildEnd& end : ends) jobEnded(end);
  // Children end one wake at a time: the ends of the next second are
  // written together, so that thousands of short jobs cost a few writes.
  if (!records_->dirty() || records_save_armed_) return;
  records_save_armed_ = true;
  run_loop_->ArmTimer(kEndsWriteDelaySeconds, [this] {
    records_save_armed_ = false;
    records_->Save(env_->NowMicros(), nullptr);
  });
}

void SHAppDelegate::applicationDidFinishLaunching() {
  guarded_ = true;
  LogStart();
  loadSchedule();
}

void SHAppDelegate::LogStart() {
  // The schedule is read as the first pass reads it, through the same
  // cache: the pass then finds it parsed.
  const ServerType type = server_type_();
  const std::string folder =
      type == 0 ? std::string() : CorvadaApplicationSupportFolder(env_, type);
  std::optional<ScheduleLoad> load;
  if (!folder.empty()) {
    load = LoadSchedule(env_, ScheduleFilePath(folder), {&schedule_cache_});
  }
  const std::string line =
      StartLine(version_, OwnProcessId(), folder, env_->DescribeTimeSettings(),
                load ? &*load : nullptr);
  env_->Log(LogPriority::kInfo, line);
  // Timed by the first pass's reading of the clock, which writes it.
  life_.start = LifeEvent{0, line};
  life_.stop.reset();
  life_unsaved_ = true;
}

void SHAppDelegate::SaveLife(const std::string& support_folder,
                             int64_t now_micros) {
  // Only for tools to read: a failure here is not worth a line.
  life_unsaved_ = false;
  if (life_.start->micros == 0) life_.start->micros = now_micros;
  life_path_ = LifeRecordPath(support_folder);
  env_->ReplacePrivateFile(life_path_, FormatLifeRecord(life_), nullptr);
}

void SHAppDelegate::applicationWillTerminate(int signal) {
  // The ends the loop handed over last have no delayed write to come.
  records_->Save(env_->NowMicros(), nullptr);
  std::vector<std::pair<int64_t, long>> order;  // start, pid
  order.reserve(running_.size());
  for (const auto& [pid, job] : running_) {
    order.emplace_back(job.started_monotonic_micros, pid);
  }
  std::sort(order.begin(), order.end());
  std::vector<std::string> keys;
  keys.reserve(order.size());
  for (const auto& [started, pid] : order) keys.push_back(running_[pid].key);
  const std::string line = StopLine(OwnProcessId(), signal, keys);
  env_->Log(LogPriority::kInfo, line);
  // Another helper's start stays on record: this one's stop is kept only
  // while it holds the lock it wrote its start under.
  if (life_path_.empty() || !lock_ || !lock_->held()) return;
  life_.stop = LifeEvent{env_->NowMicros(), line};
  env_->ReplacePrivateFile(life_path_, FormatLifeRecord(life_), nullptr);
}

bool SHAppDelegate::HoldLock(const std::string& support_folder) {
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
  if (!taken) {
    // No folder to lock (and then, most often, no schedule either):
    // running unguarded beats never starting a job; minutes judged are
    // then kept by this process alone, and the lock is tried every pass.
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
    RecordJudged(*last_judged_minute_);
    judged_here_ = judged_here;
  }
  return true;
}

void SHAppDelegate::LogReplacedRecord() {
  const std::string replaced = lock_->TakeReplacedNote();
  if (!replaced.empty()) {
    env_->Log("error in lock file " + QuoteForLog(lock_->path()) + ": " +
              replaced + "; replaced by a new one");
  }
}

bool SHAppDelegate::RecordJudged(std::optional<int64_t> utc_minute) {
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

void SHAppDelegate::loadSchedule() {
  const ServerType type = server_type_();
  if (type == 0) {
    env_->Log(kUnknownAppTypeLine);
    return;  // no timer: the loop ends here for good
  }
  const std::string folder = CorvadaApplicationSupportFolder(env_, type);
  if (guarded_ && !HoldLock(folder)) {
    run_loop_->ArmTimer(kLockRetrySeconds, [this] { loadSchedule(); });
    return;
  }
  // Read at the first pass, and again once the lock is taken anew: another
  // helper may have held it and written records meanwhile.
  const std::string records_path = JobRecordsPath(folder);
  if (!records_->LoadedFrom(records_path) || lock_taken_) {
    records_->Load(records_path);
  }
  // 1. The schedule: the one kept from the last pass when the file holds
  // the same bytes, else read afresh.
  std::shared_ptr<const Schedule> schedule;
  bool read_stopped = false;
  if (!folder.empty()) {
    const std::string path = ScheduleFilePath(folder);
    LoadOptions options;
    options.cache = &schedule_cache_;
    // A large file is read in pieces, and a stop asked for between them.
    options.stop = stop_pending_;
    ScheduleLoad load = LoadSchedule(env_, path, options);
    // A stop in the middle of the read: no minute is judged on a schedule
    // not read whole, and nothing is said of the file.
    read_stopped = load.state == ScheduleLoad::State::kRefused &&
                   load.failure.code == ScheduleCode::kStopped;
    if (!read_stopped)
      read_log_.Loaded(path, load, schedule_cache_.unchanged());
    schedule = std::move(load.schedule);
    // The memory of a parse (the file's bytes, the parser's, the tables'
    // growth) is given back once it is done: the heap's thresholds keep it
    // otherwise, and an unchanged file is digested in pieces and needs
    // none of it again.
    if (load.state != ScheduleLoad::State::kMissing &&
        !schedule_cache_.reused()) {
      malloc_trim(0);
    }
  } else {
    schedule_cache_.Clear();
  }
  int64_t now_micros = 0;
  const ScheduleSnapshot snapshot = TakeScheduleSnapshot(env_, &now_micros);
  const int64_t now_minute = UtcMinuteOf(now_micros);
  if (life_unsaved_ && !folder.empty()) SaveLife(folder, now_micros);
  // Until this process judged a minute, a gap since the record is time no
  // helper ran, not a late pass: nothing to say about it.
  if (lock_taken_) {
    lock_taken_ = false;
    lock_taken_minute_ = now_minute;
  }
  const MinutePlan plan =
      PlanMinutes(last_judged_minute_, now_minute, !judged_here_);
  SayMissed(plan, schedule.get());
  if (plan.reset) last_judged_minute_.reset();
  // A clock behind the record is said once, until a pass judges again.
  if (plan.behind && !told_behind_) {
    env_->Log(BehindClockNote(*last_judged_minute_, now_minute));
  }
  told_behind_ = plan.behind || (told_behind_ && plan.minutes.empty());
  // A pass that judges no minute still puts back a record file that went.
  if (plan.minutes.empty()) RecordJudged(std::nullopt);
  // Made at the first due job, for every minute the pass judges: the host
  // is checked once a pass.
  std::optional<LaunchContext> context;
  RefusalLog refusals(env_);  // counts what it did not log when it goes
  for (int64_t minute : plan.minutes) {
    if (read_stopped || RunLoop::StopRequested()) break;
    // 2. The due jobs. Nothing scheduled is judged all the same: no gap to
    // catch up later. Each minute is judged with its own local fields, a
    // late one too.
    std::vector<size_t> due;
    if (schedule != nullptr) {
      due = DueJobs(*schedule, MinuteFieldsAt(env_, StartOfUtcMinute(minute)));
    }
    // Asking the kernel for a pending stop costs a call: only a minute
    // with jobs to start asks before it is recorded.
    if (!due.empty() && RunLoop::StopPending()) break;
    // Recorded before any job starts: a helper that dies mid-pass leaves
    // the rest of that minute unstarted rather than starting it twice.
    // A minute that cannot be recorded is judged only when no helper
    // before this one can have judged it: after the minute it took the
    // lock in (a restart within the minute then starts nothing twice).
    if (!RecordJudged(minute) && guarded_ && lock_ && lock_->held() &&
        minute <= lock_taken_minute_) {
      env_->Log("error in lock file " + QuoteForLog(lock_->path()) + ": " +
                FormatUtcMinute(minute) +
                " is not judged: it cannot be recorded, and the helper "
                "before this one may have judged it");
      continue;
    }
    const std::string late =
        due.empty() ? "" : LateText(env_, minute, now_minute);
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
      // 3. What every launch shares, made at the first due job; 4. launch.
      if (!context) context = MakeLaunchContext(env_, *schedule, type);
      const Job& job = schedule->jobs()[due[n]];
      long pid = -1;
      if (LaunchJob(env_, *schedule, job, *context, &refusals, &pid)) {
        std::string key(schedule->Key(job));
        env_->Log(LogPriority::kInfo, "started job " + QuoteForLog(key) +
                                          " (pid " + std::to_string(pid) + ")" +
                                          late);
        records_->Started(
            key, now_micros, pid,
            minute < now_minute ? std::optional(minute) : std::nullopt);
        running_[pid] = RunningJob{std::move(key), env_->MonotonicMicros()};
      }
    }
  }
  // Once a pass, and only when jobs started or ended.
  // The keys are gathered once, at the first record old enough to ask
  // about: a walk of the jobs for each would cost records × jobs.
  std::unordered_set<std::string_view> keys;
  bool gathered = false;
  records_->Save(now_micros, [&](std::string_view key) {
    if (schedule == nullptr) return true;  // unread: no key is known gone
    if (!gathered) {
      gathered = true;
      keys.reserve(schedule->jobs().size());
      for (const Job& job : schedule->jobs()) keys.insert(schedule->Key(job));
    }
    return keys.count(key) != 0;
  });
  const double delay = NextPassDelay(env_, snapshot.minute);
  run_loop_->ArmTimer(delay, [this] { loadSchedule(); });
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
    records_->Missed(schedule->Key(schedule->jobs()[job.job]), job.last_minute);
  }
}

void SHAppDelegate::writeCmdFile(std::string_view text) {
  // The sender learns nothing; a failure shows only in the log.
  WriteCommandFile(env_, server_type_(), text, nullptr);
}

Result<std::string> HostExecutablePath(Env* env, ServerType type) {
  const char* app_name = AppNameByServerType(type);
  if (app_name == nullptr) {
    return Failure{"no application name for server type " +
                   std::to_string(type)};
  }
  const std::string bundle = env->BundlePath();
  std::vector<std::string> components = PathComponents(bundle);
  // Only a helper inside a host's bundle knows where its host is; anywhere
  // else, three folders up is whatever happens to be there.
  const std::string layout =
      "bundle path " + QuoteForLog(bundle) +
      " is not <host>/Contents/Library/LoginItems/<name>.app: ";
  const size_t n = components.size();
  if (n < 2 || components[0] != "/") {
    return Failure{layout + "not an absolute path"};
  }
  const std::string& name = components[n - 1];
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) {
    return Failure{layout + QuoteForLog(name) + " is not <name>.app"};
  }
  // The root, the host's folder, then Contents/Library/LoginItems/<name>.app.
  if (n < kBundleLevelsToHost + 3) {
    return Failure{layout + "too few folders"};
  }
  const char* expected[] = {"Contents", "Library", "LoginItems"};
  for (int i = 0; i < 3; ++i) {
    const std::string& found = components[n - 4 + i];
    if (found != expected[i]) {
      return Failure{layout + QuoteForLog(found) + " is not \"" + expected[i] +
                     "\""};
    }
  }
  components.resize(n - kBundleLevelsToHost);
  components.push_back("MacOS");
  components.push_back(app_name);
  return PathWithComponents(components);
}

LaunchContext MakeLaunchContext(Env* env, const Schedule& schedule,
                                ServerType type) {
  LaunchContext context{HostExecutablePath(env, type), schedule.Environment()};
  if (!context.host_path) {
    context.host_path =
        Failure{"no host executable: " + context.host_path.error()};
  } else if (std::string untrusted;
             !env->MayStartProgram(*context.host_path, &untrusted)) {
    // Once a pass: the host's folders are ones nobody else can change, so
    // the answer holds for every launch that follows.
    context.host_path = Failure{
        "cannot start " + QuoteForLog(*context.host_path) + ": " + untrusted};
  }
  return context;
}

std::string JobJournalIdentifier(std::string_view key) {
  // Escaped: the journal reads the identifier up to a newline.
  return "ScheduleHelper/" + EscapeForLog(key, /*quoting=*/false);
}

std::string JobEndLine(std::string_view key, long pid, int wait_status,
                       int64_t duration_micros, LogPriority* priority) {
  std::string line =
      "job " + QuoteForLog(key) + " (pid " + std::to_string(pid) + ") ";
  LogPriority level = LogPriority::kWarning;
  if (WIFEXITED(wait_status)) {
    const int status = WEXITSTATUS(wait_status);
    line += "exited with status " + std::to_string(status);
    if (status == 0) level = LogPriority::kInfo;
  } else if (WIFSIGNALED(wait_status)) {
    line += "was killed by signal " + SignalName(WTERMSIG(wait_status));
  } else {
    line += "ended with wait status " + std::to_string(wait_status);
  }
  line += " after " + FormatDuration(duration_micros);
  if (priority != nullptr) *priority = level;
  return line;
}

bool LaunchJob(Env* env, const Schedule& schedule, const Job& job,
               const LaunchContext& context, RefusalLog* refusals, long* pid) {
  auto refuse = [&](const std::string& reason) {
    if (refusals != nullptr) {
      refusals->Refuse(schedule.Key(job), reason);
    } else {
      env->Log("error in job " + QuoteForLog(schedule.Key(job)) + ": " +
               reason);
    }
    return false;
  };
  if (schedule.Problem(job) != CommandProblem::kNone) {
    return refuse(schedule.CommandReason(job));
  }
  // A value against its key's shape or rules: the job does not start
  // without what the key asks for.
  if (std::string problem = schedule.ValuesProblem(job); !problem.empty()) {
    return refuse(problem);
  }
  if (!context.host_path) return refuse(context.host_path.error());
  if (!context.environment) return refuse(context.environment.error());
  LaunchRequest request;
  request.path = *context.host_path;
  request.arguments = schedule.Arguments(job);
  request.environment = *context.environment;
  request.journal_identifier = JobJournalIdentifier(schedule.Key(job));
  std::string error;
  if (!env->Launch(request, pid, &error)) {
    return refuse("cannot start " + QuoteForLog(request.path) + ": " + error);
  }
  return true;
}

Result<std::vector<std::string>> LaunchArguments(const Schedule& schedule,
                                                 const Job& job) {
  if (schedule.Problem(job) != CommandProblem::kNone) {
    return Failure{schedule.CommandReason(job)};
  }
  return schedule.Arguments(job);
}

}  // namespace sh
