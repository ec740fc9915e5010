#include "run_job.h"

#include <sys/wait.h>

#include <cstring>
#include <memory>

#include "SHAppDelegate.h"
#include "platform/log.h"
#include "schedule/schedule_file.h"

namespace sh::inspect {
namespace {

// The schedule as the helper would take it, or nullopt with the reason.
std::optional<Schedule> LoadAsHelper(Env* env, const std::string& file,
                                     std::string* why, bool* unreadable) {
  std::string bytes;
  FileInfo info;
  std::string error;
  *unreadable = true;
  if (!env->ReadFile(file, kMaxScheduleFileBytes, &bytes, &info, &error)) {
    if (!info.exists) info = env->Stat(file);
    std::string refused;
    // The helper's own log line where it has one.
    *why = !MayReadScheduleFile(info, kMaxScheduleFileBytes, &refused)
               ? "error in schedule file " + QuoteForLog(file) + ": " + refused
               : "cannot read " + file + ": " + error;
    return std::nullopt;
  }
  if (std::string reason; !MayTrustScheduleFile(info.uid, info.mode,
                                                env->EffectiveUid(), &reason)) {
    *unreadable = false;
    *why = "error in schedule file " + QuoteForLog(file) + ": " + reason;
    return std::nullopt;
  }
  ScheduleRead read = ReadSchedule(std::move(bytes));
  if (read.status == ScheduleRead::Status::kRefused) {
    *unreadable = false;
    *why = "error in schedule file " + QuoteForLog(file) + ": " + read.reason;
    return std::nullopt;
  }
  if (!read.schedule) {
    *why = file + " is not a schedule (a property list with a dictionary)";
    return std::nullopt;
  }
  *unreadable = false;
  return std::move(read.schedule);
}

}  // namespace

RunResult RunJob(InspectEnv* env, const std::string& file,
                 const std::string& key, ServerType type) {
  RunResult result;
  std::string why;
  std::optional<Schedule> schedule =
      LoadAsHelper(env, file, &why, &result.unreadable);
  if (!schedule) {
    result.messages.push_back(why);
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

std::optional<std::vector<std::string>> JobKeys(Env* env,
                                                const std::string& file) {
  std::string why;
  bool unreadable = false;
  std::optional<Schedule> schedule = LoadAsHelper(env, file, &why, &unreadable);
  if (!schedule) return std::nullopt;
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

}  // namespace sh::inspect
