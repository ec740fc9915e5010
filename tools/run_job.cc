#include "run_job.h"

#include <sys/wait.h>

#include <cstring>
#include <memory>

#include "SHAppDelegate.h"
#include "platform/log.h"
#include "platform/plist.h"
#include "schedule/schedule_file.h"

namespace sh::inspect {
namespace {

// The schedule as the helper would take it, or nullptr with the reason.
std::unique_ptr<Plist> LoadAsHelper(Env* env, const std::string& file,
                                    std::string* why, bool* unreadable) {
  std::string bytes;
  FileInfo info;
  std::string error;
  *unreadable = true;
  if (!env->ReadFile(file, kMaxScheduleFileBytes, &bytes, &info, &error)) {
    if (!info.exists) info = env->Stat(file);
    std::optional<std::string> refused =
        RefusedScheduleReason(info, kMaxScheduleFileBytes);
    // The helper's own log line where it has one.
    *why = refused
               ? "error in schedule file " + QuoteForLog(file) + ": " + *refused
               : "cannot read " + file + ": " + error;
    return nullptr;
  }
  if (std::optional<std::string> reason =
          UntrustedScheduleReason(info.uid, info.mode, env->EffectiveUid())) {
    *unreadable = false;
    *why = "error in schedule file " + QuoteForLog(file) + ": " + *reason;
    return nullptr;
  }
  std::unique_ptr<Plist> plist = Plist::Parse(bytes);
  if (!plist || !plist->root().is_dictionary()) {
    *why = file + " is not a schedule (a property list with a dictionary)";
    return nullptr;
  }
  *unreadable = false;
  return plist;
}

}  // namespace

RunResult RunJob(InspectEnv* env, const std::string& file,
                 const std::string& key, ServerType type) {
  RunResult result;
  std::string why;
  std::unique_ptr<Plist> schedule =
      LoadAsHelper(env, file, &why, &result.unreadable);
  if (!schedule) {
    result.messages.push_back(why);
    return result;
  }
  const PlistNode root = schedule->root();
  const PlistNode job = root.Find("Jobs").Find(key);
  if (job.is_absent()) {
    result.messages.push_back("no job " + Quoted(key) + " in " + file);
    return result;
  }
  const size_t logged = env->log_lines.size();
  if (LaunchJob(env, key, job, root, type)) {
    result.pid = env->last_started_pid();
  }
  result.messages.assign(env->log_lines.begin() + logged, env->log_lines.end());
  return result;
}

std::optional<std::vector<std::string>> JobKeys(Env* env,
                                                const std::string& file) {
  std::string why;
  bool unreadable = false;
  std::unique_ptr<Plist> schedule = LoadAsHelper(env, file, &why, &unreadable);
  if (!schedule) return std::nullopt;
  std::vector<std::string> keys;
  const PlistNode jobs = schedule->root().Find("Jobs");
  if (jobs.is_dictionary()) {
    jobs.ForEach(
        [&](std::string_view key, PlistNode) { keys.emplace_back(key); });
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
