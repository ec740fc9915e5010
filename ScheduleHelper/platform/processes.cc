#include "platform/processes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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

// The stack of a new process until its program starts: it calls the
// kernel directly, a few frames deep.
constexpr size_t kChildStackBytes = 64 << 10;

// What failed in the child: the step and its errno.
enum class ChildStep : int {
  kNone,
  kSession,
  kOutput,
  kWorkingFolder,
  kNiceness,
  kLimit,  // `index` says which
  kDescriptors,
  kExec,
};
struct ChildFailure {
  ChildStep step = ChildStep::kNone;
  int error = 0;
  int index = 0;
};

// Everything the new process needs, made by the parent before the start:
// the child may not allocate (it shares the parent's memory and locks).
// The one thing the child writes is `failure`, which the parent reads once
// the child has started its program or ended: the two share this memory
// and the parent sleeps until then.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int output;  // for standard output and error; -1: the helper's
  const char* working_folder;  // null: the helper's
  bool set_niceness;
  int niceness;
  const ChildAttributes::Limit* limits;
  size_t limit_count;
  ChildFailure failure;
};

// The kernel's struct sigaction, for resetting dispositions without the C
// library (whose wrappers may be instrumented).
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  uint64_t mask;
};

// The child's code runs on a stack the sanitizers do not know, and may end
// in the middle of a function: it is left uninstrumented, and calls the
// kernel directly.
#define SH_CHILD_CODE \
  __attribute__((no_sanitize_address, no_sanitize_undefined))

[[noreturn]] SH_CHILD_CODE void ChildFails(ChildPlan& plan, ChildStep step,
                                           int index) {
  plan.failure.error = errno;
  plan.failure.index = index;
  plan.failure.step = step;
  for (;;) syscall(SYS_exit_group, 127);
}

// The new process until its program starts: the one place where it is
// given what the launch asks for. A failure is written to the plan and
// ends the process before its program runs.
SH_CHILD_CODE int RunChild(void* arg) {
  ChildPlan& plan = *static_cast<ChildPlan*>(arg);
  // Default dispositions for every signal: none of the helper's handlers
  // may run here, and the job starts as a new program would.
  const KernelSigaction to_default{reinterpret_cast<void*>(SIG_DFL), 0, nullptr,
                                   0};
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    syscall(SYS_rt_sigaction, sig, &to_default, nullptr, sizeof(uint64_t));
  }
  // Its own session: a Ctrl-C or hang-up meant for the helper's terminal
  // or process group does not reach a running job.
  if (syscall(SYS_setsid) < 0) ChildFails(plan, ChildStep::kSession, 0);
  if (plan.output >= 0) {
    if ((plan.output != STDOUT_FILENO &&
         syscall(SYS_dup3, plan.output, STDOUT_FILENO, 0) < 0) ||
        (plan.output != STDERR_FILENO &&
         syscall(SYS_dup3, plan.output, STDERR_FILENO, 0) < 0)) {
      ChildFails(plan, ChildStep::kOutput, 0);
    }
  }
  if (plan.working_folder != nullptr &&
      syscall(SYS_chdir, plan.working_folder) < 0) {
    ChildFails(plan, ChildStep::kWorkingFolder, 0);
  }
  if (plan.set_niceness &&
      syscall(SYS_setpriority, PRIO_PROCESS, 0, plan.niceness) < 0) {
    ChildFails(plan, ChildStep::kNiceness, 0);
  }
  for (size_t i = 0; i < plan.limit_count; ++i) {
    const uint64_t value[2] = {plan.limits[i].soft, plan.limits[i].hard};
    if (syscall(SYS_prlimit64, 0, plan.limits[i].resource, value, nullptr) <
        0) {
      ChildFails(plan, ChildStep::kLimit, static_cast<int>(i));
    }
  }
  // Only standard input, output and error stay open.
  if (syscall(SYS_close_range, 3u, ~0u, 0) < 0) {
    ChildFails(plan, ChildStep::kDescriptors, 0);
  }
  const uint64_t none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  syscall(SYS_execve, plan.path, plan.argv, plan.envp);
  ChildFails(plan, ChildStep::kExec, 0);
}

// The reason a launch gives for `failure`.
std::string FailureText(const ChildFailure& failure,
                        const ChildAttributes& attributes) {
  const std::string why = ErrnoText(failure.error);
  switch (failure.step) {
    case ChildStep::kSession:
      return "cannot start a session: " + why;
    case ChildStep::kOutput:
      return "cannot pass the output stream on: " + why;
    case ChildStep::kWorkingFolder:
      return "cannot enter the working folder " +
             QuoteForLog(attributes.working_folder) + ": " + why;
    case ChildStep::kNiceness:
      return "cannot set the niceness to " +
             std::to_string(*attributes.niceness) + ": " + why;
    case ChildStep::kLimit:
      return "cannot set resource limit " +
             std::to_string(attributes.limits[failure.index].resource) + ": " +
             why;
    case ChildStep::kDescriptors:
      return "cannot close the helper's descriptors: " + why;
    case ChildStep::kNone:
    case ChildStep::kExec:
      break;
  }
  return why;  // the program's own failure, in the kernel's word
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

StartedProcesses::StartedProcesses(Env* log)
    : opener_(OpenJournalStream), log_(log), journal_check_(StderrIsJournal) {}

StartedProcesses::~StartedProcesses() {
  if (child_stack_ != nullptr) munmap(child_stack_, kChildStackBytes);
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
  if (!stream_failure_said_ && log_ != nullptr) {
    stream_failure_said_ = true;
    log_->Log(LogPriority::kWarning,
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
  if (HasNul(request.child.working_folder)) {
    return Failure{"the working folder contains a NUL byte"};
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

  if (child_stack_ == nullptr) {
    void* stack = mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
      return Failure{ErrnoText(errno), FailureCode::kIOError};
    }
    child_stack_ = stack;
  }
  ChildPlan plan;
  plan.path = request.path.c_str();
  plan.argv = argv.data();
  plan.envp = request.environment ? envp.data() : environ;
  plan.output = OpenOutputFor(request);
  const ChildAttributes& child = request.child;
  plan.working_folder =
      child.working_folder.empty() ? nullptr : child.working_folder.c_str();
  plan.set_niceness = child.niceness.has_value();
  plan.niceness = child.niceness.value_or(0);
  plan.limits = child.limits.data();
  plan.limit_count = child.limits.size();

  // No handler of ours may run in the child while it shares our memory:
  // every signal waits until it has its own (or has reset them all).
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t started =
      clone(RunChild, static_cast<char*>(child_stack_) + kChildStackBytes,
            CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The child has its own copy; ours would only keep the stream open.
  if (plan.output >= 0) close(plan.output);
  if (started < 0) {
    return Failure{ErrnoText(clone_errno), FailureCode::kIOError};
  }
  // CLONE_VFORK: the child has started its program or ended by now, and
  // what it wrote to the plan is ours to read.
  if (plan.failure.step != ChildStep::kNone) {
    int status;
    while (waitpid(started, &status, 0) < 0 && errno == EINTR) {
    }
    return Failure{FailureText(plan.failure, request.child),
                   FailureCode::kIOError};
  }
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
