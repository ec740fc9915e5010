// Starting a due job: the host's executable, what every start of one pass
// shares, the start itself, and the line its end is logged with.
#ifndef SCHEDULEHELPER_LAUNCH_H_
#define SCHEDULEHELPER_LAUNCH_H_

#include <string>
#include <string_view>
#include <vector>

#include "edition/edition.h"
#include "platform/env.h"
#include "platform/result.h"
#include "schedule/schedule.h"

namespace sh {

class RefusalLog;

// The host's executable: the helper's bundle path less its last three
// components, then "MacOS" and the edition's application name. Fails when
// the edition has no name or the bundle path is not
// <host>/Contents/Library/LoginItems/<name>.app with an absolute <host>:
// then there is no host to start.
Result<std::string> HostExecutablePath(Env* env, ServerType type);

// What every job started by one pass shares, made once per pass.
struct LaunchContext {
  // The host's executable, checked to be one that only root or the user can
  // change; or, when there is none to start, the reason logged for each job
  // ("no host executable: ..." or "cannot start <path>: ...").
  Result<std::string> host_path;
  // The jobs' environment, or why the schedule's `oci` cannot be used (then
  // no job starts).
  Result<JobEnvironment> environment;
};

// The launch context of a pass over `schedule`. Asks `env` once whether the
// host may be started (see Env::MayStartProgram).
LaunchContext MakeLaunchContext(Env* env, const Schedule& schedule,
                                ServerType type);

// Starts one due job with the job's `command` as arguments and the
// context's environment; its output goes to a journal stream named
// JobJournalIdentifier(key) where the helper's goes to the journal. A job
// that cannot be started returns false and is logged as "error in job
// <key>: <reason>", through `refusals` when set (which holds back lines of
// a reason logged often this pass). The started pid goes to `pid` (may be
// null).
bool LaunchJob(Env* env, const Schedule& schedule, const Job& job,
               const LaunchContext& context, RefusalLog* refusals = nullptr,
               long* pid = nullptr);

// "ScheduleHelper/<key>", the key escaped as in log lines (without quotes).
std::string JobJournalIdentifier(std::string_view key);

// The end line of a job, as SHAppDelegate::jobEnded logs it, and its
// priority.
std::string JobEndLine(std::string_view key, long pid, int wait_status,
                       int64_t duration_micros, LogPriority* priority);

// What LaunchJob would pass, for tools that explain a schedule. The job's
// arguments, or the reason LaunchJob would log.
Result<std::vector<std::string>> LaunchArguments(const Schedule& schedule,
                                                 const Job& job);
}  // namespace sh

#endif  // SCHEDULEHELPER_LAUNCH_H_
