#include "run_job.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "SHAppDelegate.h"
#include "check.h"
#include "entry_keys.h"
#include "platform/log.h"
#include "schedule/schedule_file.h"

namespace sh::inspect {
namespace {

// The schedule as the helper would take it, or why not, worded as every
// command words the file's failure (FileFailure). `unreadable` says whether
// the file could not be read as a schedule at all (2), rather than being
// refused by the helper (1).
Result<std::shared_ptr<const Schedule>> AsHelper(const LoadedFile& file,
                                                 bool* unreadable) {
  const ScheduleLoad& load = file.load;
  *unreadable = false;
  switch (load.state) {
    case ScheduleLoad::State::kMissing:
      *unreadable = file.named;
      if (!file.named) {
        return Failure{file.path + " does not exist: nothing is scheduled"};
      }
      break;
    case ScheduleLoad::State::kRefused:
      *unreadable = load.failure.code == ScheduleCode::kNotRegularFile ||
                    !IsRefusal(load.failure.code);
      break;
    case ScheduleLoad::State::kSchedule:
      if (file.trusted) return load.schedule;
      break;
  }
  return Failure{FileFailure(file)};
}

void AddRunOptions(CLI::App* sub, RunJobOptions* options,
                   SharedOptions* shared) {
  sub->add_flag("--wait", options->wait,
                "Wait for the job and print how it ended (exit status 0 "
                "only when the job's was)");
  sub->add_flag("--list", options->list, "Print the job keys, one a line");
  sub->add_option("--file", shared->schedule_file,
                  "A schedule file (default: the helper's schedule.plist)");
  sub->add_option("--helper", shared->helper_path,
                  "The helper executable whose host starts the job");
  sub->add_option("KEY", options->key, "The job's key in Jobs");
}

}  // namespace

RunResult RunJob(InspectEnv* env, const LoadedFile& file,
                 const std::string& key, ServerType type) {
  RunResult result;
  Result<std::shared_ptr<const Schedule>> schedule =
      AsHelper(file, &result.unreadable);
  if (!schedule) {
    result.messages.push_back(
        !file.named && file.load.state == ScheduleLoad::State::kMissing
            ? "no job " + Quoted(key) + ": " + schedule.error()
            : schedule.error());
    return result;
  }
  // The last entry of a key counts, as in the pass.
  const Job* job = nullptr;
  for (const Job& candidate : (*schedule)->jobs()) {
    if ((*schedule)->Key(candidate) == key) job = &candidate;
  }
  if (job == nullptr) {
    std::vector<std::string> keys;
    for (const Job& candidate : (*schedule)->jobs()) {
      keys.emplace_back((*schedule)->Key(candidate));
    }
    result.messages.push_back("no job " + Quoted(key) + " in " + file.path +
                              DidYouMean(NearestWords(key, keys)));
    return result;
  }
  const size_t logged = env->log_lines.size();
  if (LaunchJob(env, **schedule, *job,
                MakeLaunchContext(env, **schedule, type))) {
    result.pid = env->last_started_pid();
  }
  result.messages.assign(env->log_lines.begin() + logged, env->log_lines.end());
  return result;
}

RunResult RunJob(InspectEnv* env, const std::string& file,
                 const std::string& key, ServerType type) {
  return RunJob(env, LoadForTool(env, file), key, type);
}

Result<std::vector<std::string>> JobKeys(const LoadedFile& file) {
  bool unreadable = false;
  Result<std::shared_ptr<const Schedule>> schedule =
      AsHelper(file, &unreadable);
  if (!schedule) return Failure{schedule.error()};
  std::vector<std::string> keys;
  for (const Job& job : (*schedule)->jobs()) {
    keys.emplace_back((*schedule)->Key(job));
  }
  return keys;
}

Result<std::vector<std::string>> JobKeys(Env* env, const std::string& file) {
  return JobKeys(LoadForTool(env, file));
}

std::string WaitStatusText(int status) {
  if (WIFEXITED(status)) {
    return "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = sigabbrev_np(sig);
    return "killed by signal " + std::to_string(sig) +
           (name ? std::string(" (SIG") + name + ")" : "");
  }
  return "ended with wait status " + std::to_string(status);
}

int RunJobNow(const RunJobOptions& options, Context& context) {
  if (!context.schedule) {
    std::cerr << kTool << ": " << context.schedule.error() << "\n";
    return 2;
  }
  const LoadedFile& file = *context.schedule;
  if (options.list) {
    if (file.load.state == ScheduleLoad::State::kMissing && !file.named) {
      std::cerr << kTool << ": " << file.path
                << " does not exist: nothing is scheduled\n";
      return 0;
    }
    Result<std::vector<std::string>> keys = JobKeys(file);
    if (!keys) {
      std::cerr << kTool << ": " << keys.error() << "\n";
      return 2;
    }
    // Escaped as in the log, so one key is always one line.
    for (const std::string& key : *keys) {
      std::cout << EscapeForLog(key, true) << "\n";
    }
    return 0;
  }
  if (options.key.empty()) return UsageError("run: give the KEY of a job");
  if (!context.helper) {
    return UsageError(
        "run: no helper found beside this tool or installed; name one "
        "with --helper");
  }
  const RunResult result = RunJob(context.env, file, options.key, context.type);
  for (const std::string& line : result.messages) {
    std::cerr << kTool << ": " << line << "\n";
  }
  if (result.pid < 0) return result.unreadable ? 2 : 1;
  std::cout << result.pid << "\n";
  if (!options.wait) return 0;
  std::cout.flush();
  int wait_status = 0;
  while (waitpid(result.pid, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      std::cerr << kTool << ": cannot wait for " << result.pid << ": "
                << std::strerror(errno) << "\n";
      return 1;
    }
  }
  std::cout << WaitStatusText(wait_status) << "\n";
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0 ? 0 : 1;
}

Command RunJobCommand() {
  return MakeCommand<RunJobOptions>(
      "run", "Start job KEY now exactly as the helper would and print its pid",
      AddRunOptions, RunJobNow, nullptr, Needs::kSchedule);
}

}  // namespace sh::inspect
