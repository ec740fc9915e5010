#include "launch.h"

#include <sys/wait.h>

#include "platform/log.h"
#include "platform/path.h"
#include "platform/processes.h"
#include "refusal_log.h"

namespace sh {
namespace {

// The host's bundle folder lies this many levels above the helper's bundle
// (<host>/Contents/Library/LoginItems/<helper>.app).
constexpr int kBundleLevelsToHost = 3;

}  // namespace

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
  } else if (Status trusted = env->MayStartProgram(*context.host_path);
             !trusted) {
    // Once a pass: the host's folders are ones nobody else can change, so
    // the answer holds for every launch that follows.
    context.host_path =
        Failure{"cannot start " + QuoteForLog(*context.host_path) + ": " +
                trusted.error()};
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
  const Result<long> started = env->Launch(request);
  if (!started) {
    return refuse("cannot start " + QuoteForLog(request.path) + ": " +
                  started.error());
  }
  if (pid != nullptr) *pid = *started;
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
