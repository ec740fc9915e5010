#include "run_job.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "SHAppDelegate.h"
#include "platform/log.h"
#include "schedule/schedule_file.h"

namespace sh::inspect {
namespace {

// The schedule as the helper would take it, or the reason it would not.
// `unreadable` says whether the file could not be read as a schedule at all
// (rather than being refused by the helper).
Result<Schedule> LoadAsHelper(Env* env, const std::string& file,
                              bool* unreadable) {
  std::string bytes;
  FileInfo info;
  std::string error;
  *unreadable = true;
  if (!env->ReadFile(file, kMaxScheduleFileBytes, &bytes, &info, &error)) {
    if (!info.exists) info = env->Stat(file);
    // The helper's own log line where it has one.
    if (std::string refused;
        !MayReadScheduleFile(info, kMaxScheduleFileBytes, &refused)) {
      return Failure{"error in schedule file " + QuoteForLog(file) + ": " +
                     refused};
    }
    return Failure{"cannot read " + file + ": " + error};
  }
  if (std::string reason; !MayTrustScheduleFile(info.uid, info.mode,
                                                env->EffectiveUid(), &reason)) {
    *unreadable = false;
    return Failure{"error in schedule file " + QuoteForLog(file) + ": " +
                   reason};
  }
  ScheduleRead read = ReadSchedule(std::move(bytes));
  if (read.status == ScheduleRead::Status::kRefused) {
    *unreadable = false;
    return Failure{"error in schedule file " + QuoteForLog(file) + ": " +
                   read.reason};
  }
  if (!read.schedule) {
    return Failure{file +
                   " is not a schedule (a property list with a dictionary)"};
  }
  *unreadable = false;
  return std::move(*read.schedule);
}

void AddRunOptions(CLI::App* sub, RunJobOptions* options,
                   SharedOptions* shared) {
  sub->add_flag("--wait", options->wait,
                "Wait for the job and print how it ended (exit status 0 "
                "only when the job's was)");
  sub->add_flag("--list", options->list, "Print the job keys, one a line");
  sub->add_option("--file", options->file,
                  "A schedule file (default: the helper's schedule.plist)");
  sub->add_option("--helper", shared->helper_path,
                  "The helper executable whose host starts the job");
  sub->add_option("KEY", options->key, "The job's key in Jobs");
}

}  // namespace

RunResult RunJob(InspectEnv* env, const std::string& file,
                 const std::string& key, ServerType type) {
  RunResult result;
  Result<Schedule> schedule = LoadAsHelper(env, file, &result.unreadable);
  if (!schedule) {
    result.messages.push_back(schedule.error());
    return result;
  }
  // The last entry of a key counts, as in the pass.
  const ScheduleJob* job = nullptr;
  for (const ScheduleJob& candidate : schedule->jobs()) {
    if (schedule->Key(candidate) == key) job = &candidate;
  }
  if (job == nullptr) {
    result.messages.push_back("no job " + Quoted(key) + " in " + file);
    return result;
  }
  const size_t logged = env->log_lines.size();
  if (LaunchJob(env, *schedule, *job,
                MakeLaunchContext(env, *schedule, type))) {
    result.pid = env->last_started_pid();
  }
  result.messages.assign(env->log_lines.begin() + logged, env->log_lines.end());
  return result;
}

Result<std::vector<std::string>> JobKeys(Env* env, const std::string& file) {
  bool unreadable = false;
  Result<Schedule> schedule = LoadAsHelper(env, file, &unreadable);
  if (!schedule) return Failure{schedule.error()};
  std::vector<std::string> keys;
  for (const ScheduleJob& job : schedule->jobs()) {
    keys.emplace_back(schedule->Key(job));
  }
  return keys;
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
  Result<std::string> file =
      ScheduleFileOrDefault(context.env, context.type, options.file);
  if (!file) {
    std::cerr << kTool << ": " << file.error() << "\n";
    return 2;
  }
  if (options.list) {
    Result<std::vector<std::string>> keys = JobKeys(context.env, *file);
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
  const RunResult result =
      RunJob(context.env, *file, options.key, context.type);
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
      AddRunOptions, RunJobNow);
}

}  // namespace sh::inspect
