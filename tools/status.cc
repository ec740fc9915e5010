#include "status.h"

#include <iostream>
#include <optional>
#include <string>

#include "check.h"
#include "edition/support_folders.h"
#include "platform/instance_lock.h"
#include "schedule/minute_rules.h"
#include "schedule/schedule_file.h"

namespace sh::inspect {
namespace {

void AddStatusOptions(CLI::App* sub, StatusOptions*, SharedOptions* shared) {
  sub->add_option("--helper", shared->helper_path,
                  "The helper executable whose host is checked");
}

}  // namespace

int RunStatus(const StatusOptions&, Context& context) {
  Env* env = context.env;
  const std::string support =
      CorvadaApplicationSupportFolder(env, context.type);
  if (support.empty()) {
    std::cerr << kTool
              << ": no support folder: the home folder cannot be found or "
                 "belongs to another user\n";
    return 2;
  }
  // Found by the helper's own rule, so that it answers the same whatever
  // the caller's environment.
  const std::string lock_path = InstanceLockPath(support);
  bool held = false;
  const Result<InstanceLockRecord> lock = ReadInstanceLock(lock_path, &held);
  bool fine = held;
  if (held) {
    std::cout << "helper: running";
    if (lock && lock->pid > 0) std::cout << ", pid " << lock->pid;
    if (lock && lock->last_judged_minute) {
      std::cout << ", last judged "
                << FormatLocalTime(env->ToLocalTime(*lock->last_judged_minute *
                                                    60 * 1000000));
    }
    std::cout << "\n";
  } else {
    std::cout << "helper: not running for this user\n";
  }
  std::cout << "lock: " << lock_path << "\n";
  if (lock && lock->malformed) {
    std::cout << "warning: the lock's record is not a pid and a minute; the "
                 "helper drops it\n";
  }
  const int64_t now_minute = context.now / 60 - (context.now % 60 < 0);
  if (lock && lock->last_judged_minute &&
      *lock->last_judged_minute > now_minute) {
    const int64_t ahead = *lock->last_judged_minute - now_minute;
    std::cout << "warning: the last judged minute is " << ahead
              << Plural(static_cast<size_t>(ahead), " minute", " minutes")
              << " ahead of the clock; "
              << (ahead > kMaxStepBackMinutes
                      ? "a helper takes the clock as reset and drops it\n"
                      : "no job starts until the clock passes it\n");
  }
  // Loaded from the same support folder (Needs::kSchedule).
  const LoadedFile file = context.schedule
                              ? *context.schedule
                              : LoadForTool(env, ScheduleFilePath(support));
  std::cout << "schedule: " << file.path << "\n";
  const CheckReport report = CheckSchedule(env, file, context.type, context.now,
                                           context.helper_in_bundle);
  std::string verdict;
  if (report.missing) {
    verdict = "missing: nothing is scheduled";
  } else if (!report.readable) {
    verdict = "not read: " + report.error;
    fine = false;
  } else {
    verdict = "accepted, " + std::to_string(report.jobs.size()) +
              Plural(report.jobs.size(), " job", " jobs");
    for (const Finding& f : report.findings) {
      if (f.code == "refused-file") {
        verdict = "refused: " + f.message + ": " + f.fix;
        fine = false;
      }
    }
  }
  std::cout << "schedule file: " << verdict << "\n";
  if (report.readable) {
    const size_t errors = report.Count(Severity::kError);
    const size_t warnings = report.Count(Severity::kWarning);
    if (errors + warnings > 0) {
      std::cout << "check: " << errors
                << Plural(errors, " error, ", " errors, ") << warnings
                << Plural(warnings, " warning", " warnings")
                << " (schedule-inspect check says which)\n";
    }
  }
  return fine ? 0 : 1;
}

Command StatusCommand() {
  return MakeCommand<StatusOptions>(
      "status",
      "Say whether a helper runs for this user, where it reads its schedule "
      "and whether it would accept that file",
      AddStatusOptions, RunStatus, nullptr, Needs::kSchedule);
}

}  // namespace sh::inspect
