#include "status.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "edition/support_folders.h"
#include "helper_life.h"
#include "helper_process.h"
#include "platform/instance_lock.h"
#include "platform/log.h"
#include "platform/minutes.h"
#include "platform/posix_env.h"
#include "schedule/minute_rules.h"
#include "schedule/schedule_file.h"

namespace sh::inspect {
namespace {

void AddStatusOptions(CLI::App* sub, StatusOptions*, SharedOptions* shared) {
  sub->add_option("--helper", shared->helper_path,
                  "The helper executable whose host is checked when no "
                  "helper runs (a running helper's own is checked)");
}

std::string UserName(uint32_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return "";
  }
  return entry.pw_name;
}

// What the running helper's environment says about its zone and week.
void DescribeEnvironment(const ProcessFacts& facts, std::string* out) {
  if (!facts.environment) {
    *out += "time zone, locale: not readable (/proc/" +
            std::to_string(facts.pid) + "/environ)\n";
    return;
  }
  const std::optional<std::string> tz =
      EnvironmentValue(*facts.environment, "TZ");
  *out += "time zone: " +
          (tz ? "TZ=" + QuoteForLog(*tz)
              : std::string("TZ not set: the system's zone (/etc/localtime)")) +
          "\n";
  const TimeLocale locale = TimeLocaleOf(*facts.environment);
  *out +=
      "week (LC_TIME): " +
      (locale.variable.empty()
           ? std::string("no locale set: C, the week starts on Sunday")
           : QuoteForLog(locale.value) + " (from " + locale.variable + ")") +
      "\n";
}

// Linger and the user unit, and what their absence means for a job that
// runs at night.
void DescribeSession(const StatusOptions& options, Env* env, std::string* out) {
  const std::string user = UserName(env->EffectiveUid());
  if (LingerEnabled(options.system_root, user)) {
    *out +=
        "logged out: linger is on: the helper keeps running, and jobs "
        "start, while you are logged out\n";
  } else {
    *out +=
        "logged out: linger is off: the helper runs only while you are "
        "logged in, so a nightly job starts only if a session of yours is "
        "open at its minute (to change it: loginctl enable-linger " +
        (user.empty() ? std::string("USER") : user) + ")\n";
  }
  std::string config_home;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    config_home = xdg;
  } else if (Result<std::string> home = env->HomeFolder()) {
    config_home = *home + "/.config";
  }
  const UnitState unit =
      UserUnitState(options.system_root, config_home, kHelperUnit);
  if (unit.masked) {
    *out += std::string("at login: ") + kHelperUnit +
            " is masked: no helper starts, and no job runs, unless started "
            "by hand\n";
  } else if (!unit.enabled_by.empty()) {
    *out += std::string("at login: ") + kHelperUnit + " is enabled (" +
            unit.enabled_by + ")\n";
  } else {
    *out += std::string("at login: ") + kHelperUnit +
            " is not enabled: no helper starts when you log in, and no job "
            "runs until one is started (systemctl --user enable --now " +
            kHelperUnit + ")\n";
  }
  // The package's link for every user outlives a user's `disable`; only a
  // mask in the user's own folder opts out.
  const std::string how = std::string(
                              " (to opt out: systemctl --user mask "
                              "--now ") +
                          kHelperUnit + ")\n";
  if (unit.masked) {
    *out += std::string(
                "opt-out: masked, in force (to undo: systemctl --user "
                "unmask ") +
            kHelperUnit + ")\n";
  } else if (unit.enabled_by.rfind(options.system_root + "/etc/systemd/user/",
                                   0) == 0) {
    *out +=
        "opt-out: none; enabled for every user, which `systemctl --user "
        "disable` does not undo" +
        how;
  } else {
    *out += "opt-out: none" + how;
  }
}

// The last start and stop of a helper for this user, as it logged them.
void DescribeLife(Env* env, const std::string& support, bool held,
                  std::string* out) {
  std::string text;
  if (!env->ReadFile(LifeRecordPath(support), 1 << 16, &text, nullptr,
                     nullptr)) {
    *out += "last start: none on record\n";
    return;
  }
  const LifeRecord record = ParseLifeRecord(text);
  if (!record.start) {
    *out += "last start: none on record\n";
    return;
  }
  *out +=
      "last start: " + FormatLocalTime(env->ToLocalTime(record.start->micros)) +
      ": " + record.start->line + "\n";
  if (record.stop) {
    *out +=
        "last stop: " + FormatLocalTime(env->ToLocalTime(record.stop->micros)) +
        ": " + record.stop->line + "\n";
  } else if (held) {
    *out += "last stop: none since (it runs)\n";
  } else {
    *out +=
        "last stop: none since: it ended without stopping (killed, or the "
        "machine went down)\n";
  }
}

}  // namespace

int StatusReport(const StatusOptions& options, Context& context,
                 std::string* out) {
  Env* env = context.env;
  const Result<std::string> folder = SupportFolderOrFailure(env, context.type);
  if (!folder) {
    std::cerr << kTool << ": " << folder.error() << "\n";
    return 2;
  }
  const std::string& support = *folder;
  const long ticks = options.ticks_per_second > 0 ? options.ticks_per_second
                                                  : sysconf(_SC_CLK_TCK);
  // Found by the helper's own rule, so that it answers the same whatever
  // the caller's environment.
  const std::string lock_path = InstanceLockPath(support);
  bool held = false;
  const Result<InstanceLockRecord> lock = ReadInstanceLock(lock_path, &held);
  bool fine = held;
  // The holder of the lock on the folder names itself in the record, and
  // the kernel's table of locks names it whatever became of the record.
  long holder = 0;
  if (held) {
    struct stat folder_stat;
    if (stat(support.c_str(), &folder_stat) == 0) {
      holder = FlockHolder(options.proc_root,
                           static_cast<uint64_t>(folder_stat.st_dev),
                           static_cast<uint64_t>(folder_stat.st_ino));
    }
    if (holder == 0 && lock && lock->pid > 0) holder = lock->pid;
  }
  std::optional<ProcessFacts> helper;
  if (holder > 0) {
    if (Result<ProcessFacts> facts =
            ReadProcess(options.proc_root, holder, ticks)) {
      helper = std::move(*facts);
    }
  }
  if (held) {
    *out += "helper: running";
    if (holder > 0) *out += ", pid " + std::to_string(holder);
    if (helper && helper->start_seconds) {
      *out +=
          ", since " +
          FormatLocalTime(env->ToLocalTime(*helper->start_seconds * 1000000));
    }
    *out += "\n";
    if (helper && helper->executable) {
      *out += "executable: " + QuoteForLog(*helper->executable) +
              (helper->executable_replaced
                   ? " (replaced since it started: a restart runs the new "
                     "one)"
                   : "") +
              "\n";
    }
    if (helper) {
      DescribeEnvironment(*helper, out);
    } else if (holder > 0) {
      *out += "warning: no process " + std::to_string(holder) + " is seen in " +
              options.proc_root + " (another pid namespace?)\n";
    }
  } else {
    *out += "helper: not running for this user\n";
  }
  if (helper && helper->executable) {
    for (long pid : OtherHelpers(options.proc_root, *helper->executable,
                                 env->EffectiveUid(), helper->pid)) {
      *out += "another helper: pid " + std::to_string(pid) +
              ", waiting for the lock (it takes over when this one ends)\n";
    }
  }
  *out += "lock: " + lock_path + "\n";
  if (lock && lock->malformed) {
    *out +=
        "warning: the lock's record is not a pid and a minute; the helper "
        "drops it\n";
  }
  if (lock && lock->last_judged_minute) {
    *out += "last judged: " +
            FormatLocalTime(
                env->ToLocalTime(StartOfUtcMinute(*lock->last_judged_minute))) +
            "\n";
  }
  DescribeLife(env, support, held, out);
  const int64_t now_minute = UtcMinuteOf(context.now * kMicrosPerSecond);
  if (lock && lock->last_judged_minute &&
      *lock->last_judged_minute > now_minute) {
    const int64_t ahead = *lock->last_judged_minute - now_minute;
    *out += "warning: the last judged minute is " + std::to_string(ahead) +
            Plural(static_cast<size_t>(ahead), " minute", " minutes") +
            " ahead of the clock; " +
            (ahead > kMaxStepBackMinutes
                 ? "a helper takes the clock as reset and drops it\n"
                 : "no job starts until the clock passes it\n");
  }
  // Loaded from the same support folder (Needs::kSchedule).
  const LoadedFile file = context.schedule
                              ? *context.schedule
                              : LoadForTool(env, ScheduleFilePath(support));
  *out += "schedule: " + file.path + "\n";
  // The running helper's own bundle names its host, wherever it was
  // installed.
  Env* check_env = env;
  bool check_host = context.helper_in_bundle;
  std::optional<InspectEnv> helper_env;
  if (helper && helper->executable) {
    PosixEnv::Options bundle;
    bundle.bundle_path = BundlePathForExecutable(*helper->executable);
    helper_env.emplace(bundle);
    check_env = &*helper_env;
    check_host = true;
  }
  const CheckReport report =
      CheckSchedule(check_env, file, context.type, context.now, check_host);
  // No pass records its verdict: the file is judged now, by the same rules.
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
      if (f.code == "untrusted-schedule") {
        verdict = "refused: " + f.message + ": " + f.fix;
        fine = false;
      }
    }
  }
  *out += "schedule file (judged now by the helper's rules): " + verdict + "\n";
  if (report.host.checked && report.readable) {
    for (const Finding& f : report.findings) {
      if (f.field == "host") {
        *out += "host: " + f.message + "\n";
        fine = false;
      }
    }
    if (report.host.usable) *out += "host: " + report.host.path + "\n";
  }
  if (report.readable) {
    const size_t errors = report.Count(Severity::kError);
    const size_t warnings = report.Count(Severity::kWarning);
    if (errors + warnings > 0) {
      *out += "check: " + std::to_string(errors) +
              Plural(errors, " error, ", " errors, ") +
              std::to_string(warnings) +
              Plural(warnings, " warning", " warnings") +
              " (schedule-inspect check says which)\n";
    }
  }
  DescribeSession(options, env, out);
  return fine ? 0 : 1;
}

int RunStatus(const StatusOptions& options, Context& context) {
  std::string text;
  const int status = StatusReport(options, context, &text);
  std::cout << text;
  return status;
}

Command StatusCommand() {
  return MakeCommand<StatusOptions>(
      "status",
      "Say whether a helper runs for this user and as what, when it last "
      "judged, whether it would accept its schedule file and start its "
      "host, and whether it runs while you are logged out",
      AddStatusOptions, RunStatus, nullptr, Needs::kSchedule);
}

}  // namespace sh::inspect
