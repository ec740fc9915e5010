// PosixEnv's construction, its log, and the processes it starts.
#include "platform/posix_env.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_text.h"
#include "platform/log.h"
#include "platform/trusted_path.h"

extern char** environ;

namespace sh {

Env::~Env() = default;

Env* DefaultEnv() {
  // Never destroyed: code running at exit may still log through it.
  static PosixEnv* env = new PosixEnv();
  return env;
}

PosixEnv::PosixEnv(Options options) : options_(std::move(options)) {}

PosixEnv::~PosixEnv() {
  if (sleep_timer_fd_ >= 0) close(sleep_timer_fd_);
}

void PosixEnv::Log(const std::string& message) { WriteSystemLog(message); }

bool PosixEnv::MayStartProgram(const std::string& path, std::string* error) {
  return IsTrustedProgram(path, geteuid(), error);
}

bool PosixEnv::Launch(const LaunchRequest& request, std::string* error) {
  ReapChildren();

  auto has_nul = [](const std::string& s) {
    return s.find('\0') != std::string::npos;
  };
  bool bad = has_nul(request.path);
  for (const std::string& argument : request.arguments)
    bad |= has_nul(argument);
  if (request.environment) {
    for (const std::string& entry : *request.environment) bad |= has_nul(entry);
  }
  if (bad) {
    SetError(error, "an argument or environment entry contains a NUL byte");
    return false;
  }
  // Never relative to the working folder. Whether the program may be
  // trusted is the caller's to ask, once for all its launches.
  if (!request.path.empty() && request.path[0] != '/') {
    SetError(error, "not an absolute path");
    return false;
  }
  std::vector<char*> argv;
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(const_cast<char*>(request.path.c_str()));
  for (const std::string& argument : request.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (request.environment) {
    envp.reserve(request.environment->size() + 1);
    for (const std::string& entry : *request.environment) {
      envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
  }

  // The child starts clean, in a session of its own: default dispositions,
  // nothing blocked (we block SIGTERM/SIGINT/SIGCHLD ourselves), and only
  // standard in/out/err.
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Its own session: a Ctrl-C or hang-up meant for the helper's terminal
  // or process group does not reach a running job.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, request.path.c_str(), &actions, &attr, argv.data(),
                       request.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetError(error, ErrnoText(rc));
    return false;
  }
  children_.insert(pid);
  last_started_pid_ = pid;
  return true;
}

void PosixEnv::ReapChildren() {
  // Only our own pids: waitpid(-1) would take statuses other code awaits.
  // Peeking with WNOWAIT names one ended child at a time, so collecting
  // costs one call per ended child, however many still run.
  while (!children_.empty()) {
    siginfo_t info = {};
    int r;
    do {
      r = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || info.si_pid == 0) return;  // none has ended
    auto ended = children_.find(info.si_pid);
    if (ended == children_.end()) break;  // someone else's; see below
    int status;
    while (waitpid(info.si_pid, &status, WNOHANG) < 0 && errno == EINTR) {
    }
    children_.erase(ended);
  }
  if (children_.empty()) return;
  // Another part of the process has an ended child it has yet to collect,
  // and it hides ours from the peek: ask for each of ours in turn.
  for (auto it = children_.begin(); it != children_.end();) {
    int status;
    pid_t r;
    do {
      r = waitpid(*it, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      ++it;
    } else {
      // Ended, or not ours to wait for any more (ECHILD).
      it = children_.erase(it);
    }
  }
}

}  // namespace sh
