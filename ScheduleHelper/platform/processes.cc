#include "platform/processes.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_text.h"

extern char** environ;

namespace sh {
namespace {

// Set by the SIGCHLD handler, cleared before each collection; starts set so
// the first reap looks for children that ended before the handler existed.
volatile sig_atomic_t g_child_signal = 1;
volatile sig_atomic_t g_signal_handled = 0;

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// waitpid past EINTR.
pid_t WaitNoHang(pid_t pid, int* status) {
  pid_t r;
  do {
    r = waitpid(pid, status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

void NoteChildSignal() { g_child_signal = 1; }

void SetChildSignalHandled(bool handled) {
  g_signal_handled = handled ? 1 : 0;
  g_child_signal = 1;  // whatever ended before is collected at the next reap
}

Result<int> OpenJournalStream(const std::string& identifier) {
  using StreamFd = int (*)(const char*, int, int);
  // Loaded at the first job start, never before: the idle helper that
  // starts no job carries none of libsystemd.
  static StreamFd stream_fd = nullptr;
  static std::string load_error;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = dlerror();
      load_error = why != nullptr ? why : "cannot load libsystemd.so.0";
      return;
    }
    stream_fd =
        reinterpret_cast<StreamFd>(dlsym(library, "sd_journal_stream_fd"));
    if (stream_fd == nullptr) {
      load_error = "libsystemd.so.0 has no sd_journal_stream_fd";
    }
  });
  if (stream_fd == nullptr) return Failure{load_error};
  const int fd = stream_fd(identifier.c_str(), LOG_INFO, 0);
  if (fd < 0) return Failure{ErrnoText(-fd), FailureCode::kIOError};
  return fd;
}

StartedProcesses::StartedProcesses()
    : opener_(OpenJournalStream),
      log_([](LogPriority priority, const std::string& message) {
        WriteSystemLog(priority, message);
      }),
      journal_check_(StderrIsJournal) {}

StartedProcesses::~StartedProcesses() {
  if (!spawn_prepared_) return;
  posix_spawn_file_actions_destroy(&own_output_actions_);
  posix_spawnattr_destroy(&attr_);
}

void StartedProcesses::PrepareSpawn() {
  if (spawn_prepared_) return;
  spawn_prepared_ = true;
  // The child starts clean, in a session of its own: default dispositions,
  // nothing blocked (we block SIGTERM/SIGINT/SIGCHLD ourselves), and only
  // standard in/out/err.
  posix_spawnattr_init(&attr_);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr_, &all);
  posix_spawnattr_setsigmask(&attr_, &none);
  // Its own session: a Ctrl-C or hang-up meant for the helper's terminal
  // or process group does not reach a running job.
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF |
                                       POSIX_SPAWN_SETSIGMASK |
                                       POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_init(&own_output_actions_);
  posix_spawn_file_actions_addclosefrom_np(&own_output_actions_, 3);
}

int StartedProcesses::OpenOutputFor(const LaunchRequest& request) {
  if (request.journal_identifier.empty() || !journal_check_ ||
      !journal_check_() || !opener_) {
    return -1;
  }
  const Result<int> fd = opener_(request.journal_identifier);
  if (fd) {
    stream_failure_said_ = false;
    return *fd;
  }
  if (!stream_failure_said_ && log_) {
    stream_failure_said_ = true;
    log_(LogPriority::kWarning,
         "cannot open a journal stream for job output (" + fd.error() +
             "); jobs write to the helper's standard output and error");
  }
  return -1;
}

Result<long> StartedProcesses::Launch(const LaunchRequest& request) {
  bool bad = HasNul(request.path);
  for (const std::string& argument : request.arguments) {
    bad |= HasNul(argument);
  }
  if (request.environment) {
    for (const std::string& entry : *request.environment) bad |= HasNul(entry);
  }
  if (bad) {
    return Failure{"an argument or environment entry contains a NUL byte"};
  }
  // Never relative to the working folder. Whether the program may be
  // trusted is the caller's to ask, once for all its launches.
  if (!request.path.empty() && request.path[0] != '/') {
    return Failure{"not an absolute path"};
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

  PrepareSpawn();
  const int output = OpenOutputFor(request);
  posix_spawn_file_actions_t output_actions;
  posix_spawn_file_actions_t* actions = &own_output_actions_;
  if (output >= 0) {
    actions = &output_actions;
    posix_spawn_file_actions_init(actions);
    posix_spawn_file_actions_adddup2(actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions, output, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(actions, 3);
  }

  pid_t started = -1;
  int rc =
      posix_spawn(&started, request.path.c_str(), actions, &attr_, argv.data(),
                  request.environment ? envp.data() : environ);
  // The child has its own copy; ours would only keep the stream open.
  if (output >= 0) {
    posix_spawn_file_actions_destroy(actions);
    close(output);
  }
  if (rc != 0) return Failure{ErrnoText(rc), FailureCode::kIOError};
  children_.insert(started);
  last_started_pid_ = started;
  return static_cast<long>(started);
}

std::vector<ChildEnd> StartedProcesses::Reap(
    const std::function<int64_t()>& now) {
  std::vector<ChildEnd> ended;
  if (g_signal_handled) {
    if (!g_child_signal) return ended;
    // Cleared first: a child that ends during the loop is either collected
    // by it or raises the flag again.
    g_child_signal = 0;
    for (;;) {
      int status = 0;
      const pid_t r = WaitNoHang(-1, &status);
      if (r <= 0) break;  // none ended yet, or no children at all
      children_.erase(r);
      ended.push_back(ChildEnd{r, status, now ? now() : 0});
    }
    return ended;
  }
  // No handler: only our own, since other code may await its children.
  for (auto it = children_.begin(); it != children_.end();) {
    int status = 0;
    const pid_t r = WaitNoHang(static_cast<pid_t>(*it), &status);
    if (r == 0) {
      ++it;
      continue;
    }
    // Ended, or not ours to wait for any more (ECHILD: nothing to report).
    if (r > 0) ended.push_back(ChildEnd{r, status, now ? now() : 0});
    it = children_.erase(it);
  }
  return ended;
}

std::string FormatDuration(int64_t micros) {
  if (micros < 0) micros = 0;
  constexpr int64_t kSecond = 1000000;
  const int64_t seconds = micros / kSecond;
  if (seconds < 10) {
    return std::to_string(seconds) + "." +
           std::to_string(micros % kSecond / 100000) + " s";
  }
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) {
    return std::to_string(seconds / 60) + " min " +
           std::to_string(seconds % 60) + " s";
  }
  if (seconds < 86400) {
    return std::to_string(seconds / 3600) + " h " +
           std::to_string(seconds % 3600 / 60) + " min";
  }
  return std::to_string(seconds / 86400) + " d " +
         std::to_string(seconds % 86400 / 3600) + " h";
}

std::string SignalName(int signal_number) {
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
    return signal_number == SIGRTMIN
               ? "SIGRTMIN"
               : "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
  }
  const char* name = sigabbrev_np(signal_number);
  if (name == nullptr) return "SIG" + std::to_string(signal_number);
  return std::string("SIG") + name;
}

}  // namespace sh
