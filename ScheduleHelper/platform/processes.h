// The processes the helper starts: launching them (a vfork-like clone that
// gives the new process what the launch asks for in one place, then
// execve; no shell) and collecting them when they end, with the pid and
// wait status handed back to whoever started them.
#ifndef SCHEDULEHELPER_PLATFORM_PROCESSES_H_
#define SCHEDULEHELPER_PLATFORM_PROCESSES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/env.h"
#include "platform/log.h"
#include "platform/result.h"

namespace sh {

// For a SIGCHLD handler: notes that a child may have ended. Only sets a
// flag, so it is safe in a signal handler.
void NoteChildSignal();

// Says whether a SIGCHLD handler calling NoteChildSignal is installed. With
// one, StartedProcesses::Reap does nothing until a signal came and then
// collects every ended child of the process (waitpid(-1)), so a launch or
// a quiet reap costs nothing however many children run. Without one it
// asks for each of its own children in turn and leaves others alone.
void SetChildSignalHandled(bool handled);

// Opens a stream for a job's output under `identifier`: a descriptor the
// caller owns, or why there is none.
using OutputStreamOpener =
    std::function<Result<int>(const std::string& identifier)>;

// sd_journal_stream_fd(identifier, LOG_INFO, 0) from libsystemd, loaded on
// first use.
Result<int> OpenJournalStream(const std::string& identifier);

class StartedProcesses {
 public:
  // Logs through `log` (not owned; the Env whose processes these are, or
  // the one that stands for it), opens job output streams with
  // OpenJournalStream and asks StderrIsJournal, until replaced below.
  explicit StartedProcesses(Env* log);
  ~StartedProcesses();
  StartedProcesses(const StartedProcesses&) = delete;
  StartedProcesses& operator=(const StartedProcesses&) = delete;

  // Starts `request.path` with `request.arguments` (no shell, no search
  // along PATH) in a session of its own, with default signal dispositions,
  // nothing blocked, only descriptors 0-2 open, `request.environment` when
  // set and `request.child` (see ChildAttributes). When
  // `request.journal_identifier` is set and standard error is the journal,
  // the child's standard output and error are a stream opened with the
  // opener; when that fails, they stay the helper's and the failure is
  // logged once. Returns the pid. A process that cannot be given all of
  // this is collected before Launch fails.
  Result<long> Launch(const LaunchRequest& request);

  // Collects ended children (see SetChildSignalHandled), each with the time
  // `now` gives.
  std::vector<ChildEnd> Reap(const std::function<int64_t()>& now);

  // Replaces how job output streams are opened (tests).
  void set_output_opener(OutputStreamOpener opener) {
    opener_ = std::move(opener);
  }
  // Replaces where the failure to open a stream is said.
  void set_log(Env* log) { log_ = log; }
  // Replaces the test for "standard error is the journal" (tests).
  void set_journal_check(std::function<bool()> check) {
    journal_check_ = std::move(check);
  }

  // Started processes not yet collected.
  size_t unreaped() const { return children_.size(); }
  long last_started_pid() const { return last_started_pid_; }

 private:
  // A descriptor for the child's output, or -1 for the helper's own.
  int OpenOutputFor(const LaunchRequest& request);

  // The stack the new process runs on until its program starts (it shares
  // the helper's memory until then); made at the first start.
  void* child_stack_ = nullptr;

  std::unordered_set<long> children_;  // started, not yet collected
  long last_started_pid_ = -1;
  OutputStreamOpener opener_;
  Env* log_;
  std::function<bool()> journal_check_;
  bool stream_failure_said_ = false;
};

// A job's run time for log lines: "0.4 s" under ten seconds, then "12 s",
// "3 min 4 s", "2 h 5 min", "3 d 4 h"; cut, never rounded up. Negative
// durations read as zero.
std::string FormatDuration(int64_t micros);

// "SIGKILL" for 9; "SIGRTMIN+2"; "SIG99" for a number without a name.
std::string SignalName(int signal_number);

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_PROCESSES_H_
