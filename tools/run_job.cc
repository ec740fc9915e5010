#include "run_job.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "SHAppDelegate.h"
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
    *why = "cannot read " + file + ": " + error;
    return nullptr;
  }
  std::unique_ptr<Plist> plist = Plist::Parse(bytes);
  if (!plist || !plist->root().is_dictionary()) {
    *why = file + " is not a schedule (a property list with a dictionary)";
    return nullptr;
  }
  *unreadable = false;
  if (std::optional<std::string> reason =
          UntrustedScheduleReason(info.uid, info.mode, env->EffectiveUid())) {
    // The helper's own log line.
    *why = "error in schedule file " + file + ": " + *reason;
    return nullptr;
  }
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

std::string LockPath(const char* runtime_dir, const std::string& support,
                     ServerType type) {
  if (runtime_dir != nullptr && runtime_dir[0] == '/') {
    const char* id = AppIDByServerType(type);
    return std::string(runtime_dir) + "/ScheduleHelper-" + (id ? id : "") +
           ".lock";
  }
  return support + "/ScheduleHelper.lock";
}

LockState ReadLock(const std::string& path) {
  LockState state;
  state.path = path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return state;
  state.exists = true;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    state.held = errno == EWOULDBLOCK;
  } else {
    flock(fd, LOCK_UN);
  }
  char buffer[128] = {};
  const ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
  close(fd);
  if (n <= 0) return state;
  // "<pid>\n<minute>\n": each line a decimal number.
  std::string text(buffer, static_cast<size_t>(n));
  auto number = [](std::string_view line) -> std::optional<int64_t> {
    if (line.empty() || line.size() > 18) return std::nullopt;
    int64_t v = 0;
    for (char c : line) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  const size_t first = text.find('\n');
  if (first == std::string::npos) return state;
  state.pid = number(std::string_view(text).substr(0, first));
  const size_t second = text.find('\n', first + 1);
  if (second != std::string::npos) {
    state.last_minute =
        number(std::string_view(text).substr(first + 1, second - first - 1));
  }
  return state;
}

}  // namespace sh::inspect
