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
#include "running_helper.h"
#include "schedule/minute_rules.h"
#include "schedule/schedule_file.h"

namespace sh::inspect {
namespace {

using json = nlohmann::ordered_json;

void AddStatusOptions(CLI::App* sub, StatusOptions* options,
                      SharedOptions* shared) {
  sub->add_flag("--json", options->json,
                "Write the answer as one JSON document");
  sub->add_option("--helper", shared->helper_path,
                  "The helper executable whose host is checked when no "
                  "helper runs (a running helper's own is checked)");
  sub->add_option("--user", shared->user,
                  "Answer for this user's helper (its support folder, its "
                  "processes, its linger and unit)");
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

json OrNull(const std::optional<std::string>& value) {
  return value ? json(*value) : json();
}

// What the running helper's environment says about its zone and week.
void DescribeEnvironment(const RunningHelper& helper, const SystemView& system,
                         std::string* out, json* doc) {
  const ProcessFacts& facts = *helper.process;
  if (!facts.environment) {
    *out += "time zone, locale: not readable (/proc/" +
            std::to_string(facts.pid) + "/environ)\n";
    return;
  }
  const std::optional<std::string> tz = helper.Tz();
  const std::string zone_name = tz ? *tz : SystemZoneName(system.system_root);
  *out += "time zone: " +
          (tz ? "TZ=" + QuoteForLog(*tz)
              : "TZ not set: " + ZoneWords(tz, system.system_root)) +
          "\n";
  (*doc)["zone"] = {{"tz", OrNull(tz)},
                    {"name", zone_name.empty() ? json() : json(zone_name)}};
  const TimeLocale locale = helper.Locale();
  *out +=
      "week (LC_TIME): " +
      (locale.variable.empty()
           ? std::string("no locale set: C, the week starts on Sunday")
           : QuoteForLog(locale.value) + " (from " + locale.variable + ")") +
      "\n";
  const bool installed =
      locale.variable.empty() || LocaleInstalled(locale.value);
  if (!installed) {
    *out += "warning: the locale " + QuoteForLog(locale.value) +
            " is not installed here: the helper's week starts on Sunday, as "
            "in C (install it, e.g. with dpkg-reconfigure locales, and "
            "restart the helper)\n";
  }
  (*doc)["locale"] = {
      {"value", locale.variable.empty() ? json() : json(locale.value)},
      {"variable", locale.variable.empty() ? json() : json(locale.variable)},
      {"installed", installed}};
}

// Linger and the user unit, and what their absence means for a job that
// runs at night.
void DescribeSession(const Context& context, std::string* out, json* doc) {
  Env* env = context.env;
  const std::string user = UserName(env->EffectiveUid());
  const bool linger = LingerEnabled(context.system.system_root, user);
  (*doc)["linger"] = linger;
  if (linger) {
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
  // Another user's manager does not see this shell's XDG_CONFIG_HOME.
  if (!context.user && xdg != nullptr && xdg[0] == '/') {
    config_home = xdg;
  } else if (Result<std::string> home = env->HomeFolder()) {
    config_home = *home + "/.config";
  }
  const UnitState unit =
      UserUnitState(context.system.system_root, config_home, kHelperUnit);
  (*doc)["enabled"] = !unit.masked && !unit.enabled_by.empty();
  (*doc)["enabled_by"] =
      unit.enabled_by.empty() ? json() : json(unit.enabled_by);
  (*doc)["opt_out"] = unit.masked ? json("masked") : json();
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
  } else if (unit.enabled_by.rfind(
                 context.system.system_root + "/etc/systemd/user/", 0) == 0) {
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
  if (!env->ReadFile(LifeRecordPath(support), 1 << 16, &text, nullptr)) {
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

int StatusReport(Context& context, std::string* out, json* json_out) {
  Env* env = context.env;
  if (!context.support_folder) {
    std::cerr << kTool << ": " << context.support_folder.error() << "\n";
    return 2;
  }
  const std::string& support = *context.support_folder;
  json doc;
  doc["schema_version"] = kStatusSchemaVersion;
  doc["user"] = UserName(env->EffectiveUid());
  const RunningHelper& running = context.running;
  const Result<InstanceLockRecord>& lock = running.lock;
  const std::string& lock_path = running.lock_path;
  const bool held = running.held;
  const std::optional<ProcessFacts>& helper = running.process;
  bool fine = held;
  const long holder = running.pid;
  doc["running"] = held;
  doc["pid"] = held && holder > 0 ? json(holder) : json();
  doc["since"] = json();
  doc["exe"] = json();
  doc["exe_replaced"] = json();
  doc["zone"] = json();
  doc["locale"] = json();
  std::vector<std::string> warnings;
  if (held) {
    *out += "helper: running";
    if (holder > 0) *out += ", pid " + std::to_string(holder);
    if (helper && helper->start_seconds) {
      const LocalTime since =
          env->ToLocalTime(*helper->start_seconds * kMicrosPerSecond);
      *out += ", since " + FormatLocalTime(since);
      doc["since"] = IsoTime(since);
    }
    *out += "\n";
    if (helper && helper->executable) {
      *out += "executable: " + QuoteForLog(*helper->executable) +
              (helper->executable_replaced
                   ? " (replaced since it started: a restart runs the new "
                     "one)"
                   : "") +
              "\n";
      doc["exe"] = *helper->executable;
      doc["exe_replaced"] = helper->executable_replaced;
    }
    if (helper) {
      DescribeEnvironment(running, context.system, out, &doc);
    } else if (holder > 0) {
      *out += "warning: no process " + std::to_string(holder) + " is seen in " +
              context.system.proc_root + " (another pid namespace?)\n";
    }
  } else {
    *out += "helper: not running for this user\n";
  }
  json others = json::array();
  if (helper && helper->executable) {
    for (long pid : OtherHelpers(context.system.proc_root, *helper->executable,
                                 env->EffectiveUid(), helper->pid)) {
      *out += "another helper: pid " + std::to_string(pid) +
              ", waiting for the lock (it takes over when this one ends)\n";
      others.push_back(pid);
    }
  }
  doc["other_helpers"] = std::move(others);
  *out += "lock: " + lock_path + "\n";
  doc["lock"] = lock_path;
  if (lock && lock->malformed) {
    *out +=
        "warning: the lock's record is not a pid and a minute; the helper "
        "drops it\n";
  }
  doc["last_judged"] = json();
  if (lock && lock->last_judged_minute) {
    const LocalTime last =
        env->ToLocalTime(StartOfUtcMinute(*lock->last_judged_minute));
    *out += "last judged: " + FormatLocalTime(last) + "\n";
    doc["last_judged"] = IsoTime(last);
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
  // A pass runs a second or two into every minute: a helper that holds the
  // lock and has judged nothing for longer is stopped or hangs.
  constexpr int64_t kLagMinutes = 2;
  doc["lag_minutes"] = json();
  if (held && lock && lock->last_judged_minute &&
      now_minute - *lock->last_judged_minute > kLagMinutes) {
    const int64_t behind = now_minute - *lock->last_judged_minute;
    doc["lag_minutes"] = behind;
    *out += "warning: the last judged minute is " + std::to_string(behind) +
            " minutes behind the clock: the helper holds the lock but runs "
            "no pass (stopped or frozen: no job starts); restart it "
            "(systemctl --user restart " +
            kHelperUnit + ")\n";
  }
  // Loaded from the same support folder (Needs::kSchedule): there is a
  // schedule whenever there is a folder.
  const LoadedFile& file = *context.schedule;
  *out += "schedule: " + file.path + "\n";
  doc["schedule"] = file.path;
  // The running helper's own bundle names its host, wherever it was
  // installed.
  Env* check_env = env;
  bool check_host = context.helper_in_bundle;
  std::optional<InspectEnv> helper_env;
  if (helper && helper->executable) {
    PosixEnv::Options bundle;
    bundle.bundle_path = BundlePathForExecutable(*helper->executable);
    helper_env.emplace(bundle);
    if (context.user) helper_env->as_uid = context.user->uid;
    check_env = &*helper_env;
    check_host = true;
  }
  const CheckReport report =
      CheckSchedule(check_env, file, context.type, context.now, check_host);
  // No pass records its verdict: the file is judged now, by the same rules.
  std::string verdict;
  std::string state;
  if (report.missing) {
    verdict = "missing: nothing is scheduled";
    state = "missing";
  } else if (!report.readable) {
    verdict = "not read: " + report.error;
    state = "unreadable";
    fine = false;
  } else {
    verdict = "accepted, " + std::to_string(report.jobs.size()) +
              Plural(report.jobs.size(), " job", " jobs");
    state = "accepted";
    for (const Finding& f : report.findings) {
      if (f.code == "untrusted-schedule") {
        verdict = "refused: " + f.message + ": " + f.fix;
        state = "refused";
        fine = false;
      }
    }
  }
  *out += "schedule file (judged now by the helper's rules): " + verdict + "\n";
  doc["verdict"] = {
      {"state", state},
      {"text", verdict},
      {"jobs", report.readable ? json(report.jobs.size()) : json()}};
  doc["host"] = json();
  if (report.host.checked && report.readable) {
    for (const Finding& f : report.findings) {
      if (f.field == "host") {
        *out += "host: " + f.message + "\n";
        fine = false;
      }
    }
    if (report.host.usable) {
      *out += "host: " + report.host.path + "\n";
      doc["host"] = report.host.path;
    }
  }
  if (report.readable) {
    const size_t errors = report.Count(Severity::kError);
    const size_t warnings_found = report.Count(Severity::kWarning);
    if (errors + warnings_found > 0) {
      *out += "check: " + std::to_string(errors) +
              Plural(errors, " error, ", " errors, ") +
              std::to_string(warnings_found) +
              Plural(warnings_found, " warning", " warnings") +
              " (schedule-inspect check says which)\n";
    }
  }
  DescribeSession(context, out, &doc);
  // Every warning said above, for scripts, in the order said.
  json said = json::array();
  for (size_t at = 0; (at = out->find("warning: ", at)) != std::string::npos;) {
    const size_t end = out->find('\n', at);
    said.push_back(out->substr(at + 9, end - at - 9));
    at = end;
  }
  doc["warnings"] = std::move(said);
  doc["fine"] = fine;
  if (json_out != nullptr) *json_out = std::move(doc);
  return fine ? 0 : 1;
}

int RunStatus(const StatusOptions& options, Context& context) {
  std::string text;
  json doc;
  const int status = StatusReport(context, &text, &doc);
  if (status == 2) return status;
  if (options.json) {
    std::cout << doc.dump(2, ' ', false, json::error_handler_t::replace)
              << "\n";
  } else {
    std::cout << text;
  }
  return status;
}

Command StatusCommand() {
  return MakeCommand<StatusOptions>(
      "status",
      "Say whether a helper runs for this user and as what, when it last "
      "judged, whether it would accept its schedule file and start its "
      "host, and whether it runs while you are logged out",
      AddStatusOptions, RunStatus, nullptr,
      Needs::kSchedule | Needs::kRunningHelper);
}

}  // namespace sh::inspect
