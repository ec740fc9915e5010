#include "SHAppDelegate.h"

#include <vector>

#include "command_file.h"
#include "edition/support_folders.h"
#include "platform/env.h"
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

}  // namespace

SHAppDelegate::SHAppDelegate(Env* env, RunLoop* run_loop,
                             ServerTypeSource server_type)
    : env_(env), run_loop_(run_loop), server_type_(server_type) {}

void SHAppDelegate::applicationDidFinishLaunching() { loadSchedule(); }

void SHAppDelegate::loadSchedule() {
  const ServerType type = server_type_();
  if (type == 0) {
    env_->Log(kUnknownAppTypeLine);
    return;  // no timer: the loop ends here for good
  }
  const std::string folder = CorvadaApplicationSupportFolder(env_, type);
  std::optional<Schedule> schedule;
  if (!folder.empty()) schedule = LoadScheduleFile(env_, folder);
  const ScheduleSnapshot snapshot = TakeScheduleSnapshot(env_);
  if (schedule) {
    const SnapshotValues values(snapshot);
    std::optional<LaunchContext> context;  // made at the first due job
    for (const ScheduleJob& job : schedule->jobs()) {
      if (!IsJobDue(schedule->TimeSpec(job), values)) continue;
      if (!context) context = MakeLaunchContext(env_, *schedule, type);
      LaunchJob(env_, *schedule, job, *context);
    }
  }
  const double delay = NextPassDelay(env_, snapshot.minute);
  run_loop_->ArmTimer(delay, [this] { loadSchedule(); });
}

void SHAppDelegate::writeCmdFile(std::string_view text) {
  // The sender learns nothing; a failure shows only in the log.
  WriteCommandFile(env_, server_type_(), text, nullptr);
}

std::optional<std::string> HostExecutablePath(Env* env, ServerType type) {
  const char* app_name = AppNameByServerType(type);
  if (app_name == nullptr) return std::nullopt;
  std::vector<std::string> components = PathComponents(env->BundlePath());
  if (components.size() <= kBundleLevelsToHost) return std::nullopt;
  components.resize(components.size() - kBundleLevelsToHost);
  components.push_back("MacOS");
  components.push_back(app_name);
  return PathWithComponents(components);
}

LaunchContext MakeLaunchContext(Env* env, const Schedule& schedule,
                                ServerType type) {
  LaunchContext context;
  context.host_path = HostExecutablePath(env, type);
  context.environment = schedule.Environment(&context.environment_problem);
  return context;
}

bool LaunchJob(Env* env, const Schedule& schedule, const ScheduleJob& job,
               const LaunchContext& context) {
  const std::string prefix =
      "error in job " + std::string(schedule.Key(job)) + ": ";
  if (job.problem != CommandProblem::kNone) {
    env->Log(prefix + schedule.CommandReason(job));
    return false;
  }
  if (!context.host_path) {
    env->Log(prefix + "no host executable for bundle path " +
             env->BundlePath());
    return false;
  }
  if (!context.environment_problem.empty()) {
    env->Log(prefix + context.environment_problem);
    return false;
  }
  LaunchRequest request;
  request.path = *context.host_path;
  request.arguments = schedule.Arguments(job);
  request.environment = context.environment;
  std::string error;
  if (!env->Launch(request, &error)) {
    env->Log(prefix + "cannot start " + request.path + ": " + error);
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> LaunchArguments(
    const Schedule& schedule, const ScheduleJob& job, std::string* reason) {
  reason->clear();
  if (job.problem != CommandProblem::kNone) {
    *reason = schedule.CommandReason(job);
    return std::nullopt;
  }
  return schedule.Arguments(job);
}

std::optional<std::vector<std::string>> LaunchEnvironment(
    const Schedule& schedule, std::string* reason) {
  return schedule.Environment(reason);
}

}  // namespace sh
