#include "SHAppDelegate.h"

#include <malloc.h>
#include <sys/wait.h>

#include <cassert>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "command_file.h"
#include "edition/support_folders.h"
#include "job_records.h"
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
  loadSchedule();
}

bool SHAppDelegate::HoldLock(const std::string& support_folder) {
  const std::string path = InstanceLockPath(support_folder);
  if (lock_ && lock_->path() == path && lock_->StillAtPath()) return true;
  // None yet, or the file held was removed or replaced: take whatever is at
  // the path now, creating it if needed.
  lock_.reset();
  auto lock = std::make_unique<InstanceLock>(path);
  long holder = 0;
  const Result<bool> taken = lock->TryAcquire(&holder);
  if (!taken) {
    // Running unguarded beats never starting a job; minutes judged are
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
    // other helper judged if its file is lost too.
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
  if (lock_->RecordMalformed()) {
    env_->Log("error in lock file " + QuoteForLog(path) +
              ": its record is not a pid and a minute; it is dropped");
  }
  // The later of the two is what was judged: a file another helper held
  // meanwhile, or ours carried over to a new file.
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

void SHAppDelegate::RecordJudged(int64_t utc_minute) {
  last_judged_minute_ = utc_minute;
  judged_here_ = true;
  if (!lock_ || !lock_->held()) return;
  std::string error;
  const bool recorded = lock_->RecordJudgedMinute(utc_minute, &error);
  if (!recorded && !record_failing_) {
    env_->Log("error in lock file " + QuoteForLog(lock_->path()) + ": " +
              error);
  }
  record_failing_ = !recorded;
}

void SHAppDelegate::loadSchedule() {
  const ServerType type = server_type_();
  if (type == 0) {
    env_->Log(kUnknownAppTypeLine);
    return;  // no timer: the loop ends here for good
  }
  const std::string folder = CorvadaApplicationSupportFolder(env_, type);
  const InstanceLock* held_before = lock_.get();
  if (guarded_ && !HoldLock(folder)) {
    run_loop_->ArmTimer(kLockRetrySeconds, [this] { loadSchedule(); });
    return;
  }
  // Read at the first pass, and again once the lock is taken anew: another
  // helper may have held it and written records meanwhile.
  const std::string records_path = JobRecordsPath(folder);
  if (!records_->LoadedFrom(records_path) || lock_.get() != held_before) {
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
    if (load.state == ScheduleLoad::State::kRefused &&
        IsRefusal(load.failure.code)) {
      env_->Log("error in schedule file " + QuoteForLog(path) + ": " +
                load.reason());
    }
    // A stop in the middle of the read: no minute is judged on a schedule
    // not read whole.
    read_stopped = load.state == ScheduleLoad::State::kRefused &&
                   load.failure.code == ScheduleCode::kStopped;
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
  // Until this process judged a minute, a gap since the record is time no
  // helper ran, not a late pass: nothing to say about it.
  const MinutePlan plan =
      PlanMinutes(last_judged_minute_, now_minute, !judged_here_);
  if (!plan.note.empty()) env_->Log(plan.note);
  if (plan.reset) last_judged_minute_.reset();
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
    RecordJudged(minute);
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
                                          " (pid " + std::to_string(pid) + ")");
        records_->Started(key, now_micros, pid);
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
