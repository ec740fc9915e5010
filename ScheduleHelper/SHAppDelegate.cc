#include "SHAppDelegate.h"

#include <vector>

#include "command_file.h"
#include "edition/support_folders.h"
#include "platform/env.h"
#include "platform/instance_lock.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/run_loop.h"
#include "schedule/schedule_file.h"
#include "schedule/snapshot.h"
#include "schedule/time_spec.h"

namespace sh {
namespace {

constexpr char kUnknownAppTypeLine[] = "error: unknown app type";
// The host's bundle folder lies this many levels above the helper's bundle
// (<host>/Contents/Library/LoginItems/<helper>.app).
constexpr int kBundleLevelsToHost = 3;
// How often a helper waiting for another one's lock tries again.
constexpr double kLockRetrySeconds = 1.0;
constexpr int64_t kMicrosPerMinute = 60 * 1000000LL;

int64_t UtcMinuteOf(int64_t micros) {
  return micros / kMicrosPerMinute - (micros % kMicrosPerMinute < 0 ? 1 : 0);
}

bool HasNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// The job's arguments, or a reason why it has none that can be passed on.
std::optional<std::vector<std::string>> JobArguments(PlistNode job,
                                                     std::string* reason) {
  PlistNode command = job.Find("command");
  if (command.is_absent()) {
    *reason = "no command";
    return std::nullopt;
  }
  if (!command.is_array()) {
    *reason = "command is not an array of strings";
    return std::nullopt;
  }
  std::vector<std::string> arguments;
  arguments.reserve(command.array_size());
  for (size_t i = 0; i < command.array_size(); ++i) {
    std::optional<std::string_view> argument =
        command.array_item(i).string_value();
    if (!argument) {
      *reason = "command item " + std::to_string(i) + " is not a string";
      return std::nullopt;
    }
    if (HasNul(*argument)) {
      *reason = "command item " + std::to_string(i) + " holds a NUL byte";
      return std::nullopt;
    }
    arguments.emplace_back(*argument);
  }
  return arguments;
}

// The schedule's environment as NAME=value entries, nullopt with `reason`
// empty when there is none to set, or with a reason when it cannot be used.
std::optional<std::vector<std::string>> JobEnvironment(PlistNode root,
                                                       std::string* reason) {
  PlistNode oci = root.Find("oci");
  if (oci.is_absent()) return std::nullopt;
  if (!oci.is_dictionary()) {
    *reason = "oci is not a dictionary of strings";
    return std::nullopt;
  }
  std::vector<std::string> environment;
  environment.reserve(oci.dictionary_size());
  oci.ForEach([&](std::string_view name, PlistNode value) {
    if (!reason->empty()) return;
    std::optional<std::string_view> text = value.string_value();
    // A name with '=' or NUL, or a value with NUL, cannot reach a process
    // as it stands; passing a shortened one would be worse than nothing.
    if (!text) {
      *reason = "oci value of " + std::string(name) + " is not a string";
    } else if (name.empty()) {
      *reason = "oci has an empty name";
    } else if (name.find('=') != std::string_view::npos || HasNul(name)) {
      *reason = "oci name " + std::string(name.substr(0, name.find('\0'))) +
                " holds '=' or a NUL byte";
    } else if (HasNul(*text)) {
      *reason = "oci value of " + std::string(name) + " holds a NUL byte";
    } else {
      std::string entry(name);
      entry += '=';
      entry += *text;
      environment.push_back(std::move(entry));
    }
  });
  if (!reason->empty()) return std::nullopt;
  return environment;
}

}  // namespace

SHAppDelegate::SHAppDelegate(Env* env, RunLoop* run_loop,
                             ServerTypeSource server_type)
    : env_(env), run_loop_(run_loop), server_type_(server_type) {}

SHAppDelegate::~SHAppDelegate() = default;

void SHAppDelegate::applicationDidFinishLaunching() { StartWhenAlone(); }

void SHAppDelegate::StartWhenAlone() {
  const ServerType type = server_type_();
  if (type != 0 && !lock_) {
    const std::string runtime = env_->RuntimeFolder();
    const char* app_id = AppIDByServerType(type);
    const std::string app = app_id != nullptr ? app_id : "";
    lock_ = std::make_unique<InstanceLock>(
        InstanceLockPath(runtime, app,
                         runtime.empty() || app.empty()
                             ? CorvadaApplicationSupportFolder(env_, type)
                             : std::string()));
    long holder = 0;
    std::string error;
    if (!lock_->TryAcquire(&holder, &error) && !error.empty()) {
      // Running unguarded beats never starting a job; minutes judged are
      // then kept by this process alone.
      env_->Log("error in lock file " + QuoteForLog(lock_->path()) + ": " +
                error);
    } else if (!lock_->held()) {
      lock_.reset();  // try afresh: the path may change with the folders
      if (!told_waiting_) {
        told_waiting_ = true;
        env_->Log(holder > 0 ? "another ScheduleHelper (pid " +
                                   std::to_string(holder) +
                                   ") is running; waiting for it to end"
                             : "another ScheduleHelper is running; waiting "
                               "for it to end");
      }
      run_loop_->ArmTimer(kLockRetrySeconds, [this] { StartWhenAlone(); });
      return;
    }
  }
  loadSchedule();
}

bool SHAppDelegate::MayJudge(int64_t utc_minute) {
  std::optional<int64_t> last = last_judged_minute_;
  if (lock_ && lock_->held()) {
    std::optional<int64_t> recorded = lock_->LastJudgedMinute();
    if (recorded && (!last || *recorded > *last)) last = recorded;
  }
  if (last && utc_minute <= *last) return false;
  last_judged_minute_ = utc_minute;
  if (lock_ && lock_->held()) {
    // Recorded before any job starts: a helper that dies mid-pass leaves
    // the rest of that minute unstarted rather than starting it twice.
    std::string error;
    const bool recorded = lock_->RecordJudgedMinute(utc_minute, &error);
    if (!recorded && !record_failing_) {
      env_->Log("error in lock file " + QuoteForLog(lock_->path()) + ": " +
                error);
    }
    record_failing_ = !recorded;
  }
  return true;
}

void SHAppDelegate::loadSchedule() {
  const ServerType type = server_type_();
  if (type == 0) {
    env_->Log(kUnknownAppTypeLine);
    return;  // no timer: the loop ends here for good
  }
  const std::string folder = CorvadaApplicationSupportFolder(env_, type);
  std::unique_ptr<Plist> schedule;
  if (!folder.empty()) schedule = LoadScheduleFile(env_, folder);
  int64_t now_micros = 0;
  const ScheduleSnapshot snapshot = TakeScheduleSnapshot(env_, &now_micros);
  if (schedule && MayJudge(UtcMinuteOf(now_micros))) {
    const PlistNode root = schedule->root();
    const PlistNode jobs = root.Find("Jobs");
    if (jobs.is_dictionary()) {
      jobs.ForEach([&](std::string_view key, PlistNode job) {
        if (RunLoop::StopPending()) return;  // jobs started keep running
        if (IsJobDue(JobTimeSpec(job), snapshot)) {
          LaunchJob(env_, key, job, root, type);
        }
      });
    }
  }
  const double delay = NextPassDelay(env_, snapshot.minute);
  // The schedule is what a pass holds most of; give it back before waiting.
  schedule.reset();
  env_->ReleaseFreeMemory();
  run_loop_->ArmTimer(delay, [this] { loadSchedule(); });
}

void SHAppDelegate::writeCmdFile(std::string_view text) {
  // The sender learns nothing; a failure shows only in the log.
  WriteCommandFile(env_, server_type_(), text, nullptr);
}

std::optional<std::string> HostExecutablePath(Env* env, ServerType type,
                                              std::string* reason) {
  std::string ignored;
  if (reason == nullptr) reason = &ignored;
  const char* app_name = AppNameByServerType(type);
  if (app_name == nullptr) {
    *reason = "no application name for server type " + std::to_string(type);
    return std::nullopt;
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
    *reason = layout + "not an absolute path";
    return std::nullopt;
  }
  const std::string& name = components[n - 1];
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) {
    *reason = layout + QuoteForLog(name) + " is not <name>.app";
    return std::nullopt;
  }
  // The root, the host's folder, then Contents/Library/LoginItems/<name>.app.
  if (n < kBundleLevelsToHost + 3) {
    *reason = layout + "too few folders";
    return std::nullopt;
  }
  const char* expected[] = {"Contents", "Library", "LoginItems"};
  for (int i = 0; i < 3; ++i) {
    const std::string& found = components[n - 4 + i];
    if (found != expected[i]) {
      *reason = layout + QuoteForLog(found) + " is not \"" + expected[i] + "\"";
      return std::nullopt;
    }
  }
  components.resize(n - kBundleLevelsToHost);
  components.push_back("MacOS");
  components.push_back(app_name);
  return PathWithComponents(components);
}

bool LaunchJob(Env* env, std::string_view job_key, PlistNode job,
               PlistNode schedule_root, ServerType type) {
  const std::string prefix = "error in job " + QuoteForLog(job_key) + ": ";
  std::string reason;
  LaunchRequest request;
  std::optional<std::vector<std::string>> arguments =
      JobArguments(job, &reason);
  if (!arguments) {
    env->Log(prefix + reason);
    return false;
  }
  std::optional<std::string> path = HostExecutablePath(env, type, &reason);
  if (!path) {
    env->Log(prefix + "no host executable: " + reason);
    return false;
  }
  request.path = std::move(*path);
  request.arguments = std::move(*arguments);
  request.environment = JobEnvironment(schedule_root, &reason);
  if (!reason.empty()) {
    env->Log(prefix + reason);
    return false;
  }
  std::string error;
  if (!env->Launch(request, &error)) {
    env->Log(prefix + "cannot start " + QuoteForLog(request.path) + ": " +
             error);
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> LaunchArguments(PlistNode job,
                                                        std::string* reason) {
  reason->clear();
  return JobArguments(job, reason);
}

std::optional<std::vector<std::string>> LaunchEnvironment(
    PlistNode schedule_root, std::string* reason) {
  reason->clear();
  return JobEnvironment(schedule_root, reason);
}

}  // namespace sh
