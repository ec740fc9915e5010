#include "check.h"

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "SHAppDelegate.h"
#include "entry_keys.h"
#include "next.h"
#include "schedule/schedule_file.h"

namespace sh::inspect {
namespace {

Finding Error(const char* code, std::string field, std::string message,
              std::string fix = "") {
  return {code, Severity::kError, std::move(field), std::move(message),
          std::move(fix)};
}

Finding Warning(const char* code, std::string field, std::string message,
                std::string fix = "") {
  return {code, Severity::kWarning, std::move(field), std::move(message),
          std::move(fix)};
}

}  // namespace

std::string FileFailure(const LoadedFile& file) {
  if (file.NamedButMissing()) return file.path + " does not exist";
  if (file.load.state == ScheduleLoad::State::kSchedule && !file.trusted) {
    return "the helper refuses " + file.path + ": " + file.trusted.error();
  }
  const ScheduleFailure& failure = file.load.failure;
  switch (failure.code) {
    case ScheduleCode::kNotRegularFile:
    case ScheduleCode::kUnreadable:
      return "cannot read " + file.path + ": " + failure.Reason();
    case ScheduleCode::kTooLarge:
    case ScheduleCode::kTooDeep:
    case ScheduleCode::kTooManyValues:
    case ScheduleCode::kUntrusted:
      return "the helper refuses " + file.path + ": " + failure.Reason();
    case ScheduleCode::kRootNotDictionary:
      return file.path + " has no dictionary at its root";
    default:
      break;
  }
  // The reader's detail, without words that say again what the first
  // ones do, then where the reader stopped.
  std::string error = file.path + " is not a property list";
  const std::string why =
      failure.code == ScheduleCode::kNotAPlist
          ? failure.detail
          : ScheduleFailure{failure.code, failure.detail}.Reason();
  if (!why.empty() && why.find("property list") == std::string::npos) {
    error += ": " + why;
  }
  if (failure.line != 0) {
    error += " at line " + std::to_string(failure.line) + ", column " +
             std::to_string(failure.column);
  }
  return error;
}

namespace {

HostReport CheckHost(Env* env, ServerType type, bool check,
                     std::vector<Finding>* findings) {
  HostReport host;
  host.checked = check;
  const Result<std::string> path = HostExecutablePath(env, type);
  if (path) host.path = *path;
  if (!check) return host;
  if (host.path.empty()) {
    findings->push_back(
        Error("no-host", "host",
              "no host executable: " + path.error() + ": no job starts"));
    return host;
  }
  FileInfo info = env->Stat(host.path);
  if (!info.exists) {
    findings->push_back(Error(
        "no-host", "host",
        "the host executable " + host.path + " does not exist: no job starts",
        "install the Corvada application, or name its helper with "
        "--helper"));
  } else if (info.is_folder || !S_ISREG(info.mode) || (info.mode & 0111) == 0) {
    findings->push_back(Error("host-not-executable", "host",
                              "the host executable " + host.path +
                                  " is not an executable file: no job starts",
                              "chmod +x " + Quoted(host.path)));
  } else if (Status trusted = env->MayStartProgram(host.path); !trusted) {
    findings->push_back(Error("untrusted-host", "host",
                              "the helper will not start " + host.path + ": " +
                                  trusted.error() + ": no job starts"));
  } else {
    host.usable = true;
  }
  return host;
}

// A plain key's value as the report shows it.
nlohmann::ordered_json ValueJson(KeyShape shape, const JobValue& value) {
  switch (shape) {
    case KeyShape::kString:
      return std::string(value.text);
    case KeyShape::kStringArray:
      return value.texts;
    case KeyShape::kInteger:
      return value.integer;
    case KeyShape::kBoolean:
      return value.boolean;
    default: {
      nlohmann::ordered_json entries = nlohmann::ordered_json::object();
      for (const auto& [name, text] : value.entries) entries[name] = text;
      return entries;
    }
  }
}

void CheckJob(Env* env, const Schedule& schedule, const Job& job,
              const std::optional<EntryKeys>& keys, int64_t now_seconds,
              int first_weekday, JobReport* r) {
  r->key = std::string(schedule.Key(job));
  if (job.time == JobTime::kNotJobEntry) {
    r->findings.push_back(Error("entry-not-dictionary", "entry",
                                "the entry is not a dictionary: never due"));
    return;
  }
  if (keys) {
    auto entry = keys->jobs.find(r->key);
    if (entry != keys->jobs.end()) {
      JudgeKeys(
          entry->second, KeyScope::kJob,
          [&](ScheduleKey key) { return schedule.HasJobKey(job, key); },
          "entry", &r->findings);
    }
  }
  std::optional<std::string_view> time = schedule.TimeSpec(job);
  if (!time) {
    r->findings.push_back(job.time == JobTime::kAbsent
                              ? Error("no-time", "time", "no time: never due")
                              : Error("time-not-string", "time",
                                      "time is not a string: never due"));
  } else {
    r->time = std::string(*time);
    SpecReport spec = ExplainSpec(*time, first_weekday);
    if (spec.never_due) {
      Finding never = Error("never-due", "time", spec.when);
      // The finding that explains why, when there is one, says it again:
      // only its fix stays, on the error.
      for (auto f = spec.findings.begin(); f != spec.findings.end(); ++f) {
        if (f->code == std::string("too-few-fields")) {
          never.fix = f->fix;
          spec.findings.erase(f);
          break;
        }
      }
      spec.findings.push_back(std::move(never));
    }
    // After the key findings already said.
    r->findings.insert(r->findings.end(),
                       std::make_move_iterator(spec.findings.begin()),
                       std::make_move_iterator(spec.findings.end()));
    if (!spec.never_due) {
      std::vector<LocalTime> next = NextDue(env, time, now_seconds, 1);
      if (next.empty()) {
        r->findings.push_back(
            Error("never-due", "time",
                  "not due at any minute in the next eight years"));
      } else {
        r->next_due = next[0];
      }
    }
  }
  Result<std::vector<std::string>> command = LaunchArguments(schedule, job);
  if (command) {
    r->command = std::move(command).value();
  } else {
    r->findings.push_back(Error("bad-command", "command",
                                command.error() + ": the job would not start",
                                "write command as an array of strings"));
  }
  // The other keys the helper reads: each value shown, or why the job
  // would not start with it.
  const KeyTable& table = schedule.keys();
  for (int k = kFirstPlainJobKey; k < table.job_key_count(); ++k) {
    const ScheduleKey key = static_cast<ScheduleKey>(k);
    const KeyRow& row = table.Row(key);
    if (std::string problem = schedule.ValueProblem(job, key);
        !problem.empty()) {
      r->findings.push_back(
          Error("bad-value", row.name, problem + ": the job would not start"));
    } else if (std::optional<JobValue> value = schedule.Decoded(job, key)) {
      r->values.emplace_back(row.name, ValueJson(row.shape, *value));
    }
  }
}

const char* SeverityName(Severity severity) {
  return severity == Severity::kError ? "error" : "warning";
}

std::string FindingLine(const Finding& f) {
  return std::string(SeverityName(f.severity)) + ": " + f.message +
         (f.fix.empty() ? "" : ": " + f.fix);
}

void AddCheckOptions(CLI::App* sub, CheckOptions* options,
                     SharedOptions* shared) {
  sub->add_flag("--json", options->json,
                "Write the report as one JSON document");
  sub->add_option("--from", options->from,
                  "Judge next due times from this local minute, "
                  "\"YYYY-MM-DD HH:MM\" (default: now)");
  sub->add_option("--helper", shared->helper_path,
                  "The helper executable whose host is checked (default: "
                  "the packaged helper; from a build folder the helper "
                  "there, which is in no bundle: the host is not "
                  "checked)");
  sub->add_option("--user", shared->user,
                  "Judge as this user's helper would: its uid for who may "
                  "own the file, its home for the default file");
  sub->add_option("FILE", shared->schedule_file,
                  "A schedule file (default: the helper's schedule.plist)");
}

nlohmann::ordered_json FindingsJson(const std::vector<Finding>& findings) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Finding& f : findings) {
    list.push_back({{"code", f.code},
                    {"severity", SeverityName(f.severity)},
                    {"field", f.field},
                    {"message", f.message},
                    {"fix", f.fix.empty() ? nlohmann::ordered_json()
                                          : nlohmann::ordered_json(f.fix)}});
  }
  return list;
}

}  // namespace

std::string IsoTime(const LocalTime& local) {
  long offset = local.utc_offset_seconds / 60;
  const char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  char text[64];
  std::snprintf(text, sizeof(text),
                "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.year,
                local.month, local.day, local.hour, local.minute, local.second,
                sign, offset / 60, offset % 60);
  return text;
}

size_t CheckReport::Count(Severity severity) const {
  size_t n = 0;
  for (const Finding& f : findings) n += f.severity == severity;
  for (const JobReport& job : jobs) {
    for (const Finding& f : job.findings) n += f.severity == severity;
  }
  return n;
}

size_t CheckReport::ProblemCount() const {
  return Count(Severity::kError) + Count(Severity::kWarning);
}

CheckReport CheckSchedule(Env* env, const std::string& file, ServerType type,
                          int64_t now_seconds, bool check_host) {
  return CheckSchedule(env, LoadForTool(env, file), type, now_seconds,
                       check_host);
}

CheckReport CheckSchedule(Env* env, const LoadedFile& file, ServerType type,
                          int64_t now_seconds, bool check_host) {
  CheckReport report;
  report.file = file.path;
  report.checked_from = env->ToLocalTime(now_seconds * 1000000);
  if (file.NamedButMissing()) {
    report.error = FileFailure(file);
    return report;
  }
  if (file.load.state == ScheduleLoad::State::kMissing) {
    report.missing = true;
    return report;
  }
  if (file.load.state == ScheduleLoad::State::kRefused) {
    report.error = FileFailure(file);
    report.error_code = file.load.failure.code;
    return report;
  }
  const Schedule* schedule = file.load.schedule.get();
  const std::optional<EntryKeys> keys = ReadEntryKeys(file.bytes);
  report.readable = true;
  std::vector<Finding>& findings = report.findings;

  if (!file.trusted) {
    const FileInfo& info = file.load.info;
    const bool foreign = info.uid != env->EffectiveUid() && info.uid != 0;
    const uint32_t writable = info.mode & (S_IWGRP | S_IWOTH);
    std::string fix = foreign ? "chown " + std::to_string(env->EffectiveUid()) +
                                    " " + Quoted(file.path)
                      : writable == S_IWOTH ? "chmod o-w " + Quoted(file.path)
                      : writable == S_IWGRP ? "chmod g-w " + Quoted(file.path)
                      : writable != 0
                          ? "chmod go-w " + Quoted(file.path)
                          // A folder on the way: the reason names it.
                          : "give the folder the reason names to yourself "
                            "or root, writable by nobody else (chmod go-w)";
    // Root judging a user's file: giving it to root would lock its owner's
    // helper out of it. Judge it as that user's helper instead.
    if (foreign && env->EffectiveUid() == 0) {
      Result<UserAccount> owner = LookUpUser(std::to_string(info.uid));
      fix =
          "check it as its owner's helper would: schedule-inspect check "
          "--user " +
          (owner ? owner->name : std::to_string(info.uid)) + " " +
          Quoted(file.path);
    }
    findings.push_back(Error("untrusted-schedule", "file",
                             "the helper refuses this file (" +
                                 file.trusted.error() + "): no job runs",
                             fix));
  }
  report.host = CheckHost(env, type, check_host, &findings);

  if (keys) {
    JudgeKeys(
        keys->root, KeyScope::kRoot,
        [&](ScheduleKey key) { return schedule->HasRootKey(key); }, "file",
        &findings);
  }
  const Result<JobEnvironment> environment = schedule->Environment();
  if (!environment) {
    report.environment_source = "unusable";
    findings.push_back(Error("bad-oci", "oci",
                             environment.error() + ": no job starts",
                             "make oci a dictionary of strings"));
  } else if (!*environment) {
    report.environment_source = "inherited";
  } else {
    report.environment_source = "oci";
    report.environment_variables = (*environment)->size();
    if ((*environment)->empty()) {
      findings.push_back(Warning(
          "empty-oci", "oci",
          "oci is empty: jobs start with no environment variables at all",
          "remove oci to inherit the helper's environment"));
    } else {
      auto has = [&](std::string_view name) {
        return std::any_of((*environment)->begin(), (*environment)->end(),
                           [&](const std::string& entry) {
                             return entry.size() > name.size() &&
                                    entry.compare(0, name.size(), name) == 0 &&
                                    entry[name.size()] == '=';
                           });
      };
      if (!has("PATH")) {
        findings.push_back(Warning(
            "oci-without-path", "oci",
            "oci has no PATH: jobs get only the listed variables, so the "
            "host and the programs it runs search a shell's default path "
            "(/bin:/usr/bin), not the user's",
            "add PATH to oci, e.g. /usr/local/bin:/usr/bin:/bin"));
      }
      if (!has("HOME")) {
        const Result<std::string> home = env->HomeFolder();
        findings.push_back(Warning(
            "oci-without-home", "oci",
            "oci has no HOME: jobs get only the listed variables, so the "
            "host finds no home folder, nor the settings kept there",
            "add HOME to oci" + (home ? ", e.g. " + *home : std::string())));
      }
    }
  }

  if (schedule->jobs_table() == Schedule::Table::kAbsent) {
    findings.push_back(Warning("no-jobs", "Jobs", "no Jobs: nothing runs"));
    return report;
  }
  if (schedule->jobs_table() == Schedule::Table::kWrongKind) {
    findings.push_back(Error("jobs-not-dictionary", "Jobs",
                             "Jobs is not a dictionary: nothing runs"));
    return report;
  }
  const int first_weekday = env->FirstWeekday();
  for (const Job& job : schedule->jobs()) {
    CheckJob(env, *schedule, job, keys, now_seconds, first_weekday,
             &report.jobs.emplace_back());
  }
  return report;
}

std::string CheckText(const CheckReport& report) {
  std::string out = "schedule: " + report.file + "\n";
  if (report.missing) return out + "no such file: nothing is scheduled\n";
  if (!report.readable) return out + "error: " + report.error + "\n";
  if (!report.host.checked) {
    out +=
        "host executable: not checked (no helper in its bundle; name one "
        "with --helper)\n";
  } else {
    out +=
        "host executable: " +
        (report.host.path.empty() ? std::string("(none)") : report.host.path) +
        (report.host.usable ? " (found)" : " (not usable)") + "\n";
  }
  out += "environment: " + report.environment_source;
  if (report.environment_variables) {
    out += ", " + std::to_string(*report.environment_variables) +
           Plural(*report.environment_variables, " variable", " variables");
  }
  out += "\n";
  for (const Finding& f : report.findings) out += FindingLine(f) + "\n";
  for (const JobReport& job : report.jobs) {
    out += "\njob " + Quoted(job.key) + "\n";
    out += "  time: " + (job.time ? Quoted(*job.time) : "(none)") + "\n";
    out += "  command: " +
           (job.command ? nlohmann::json(*job.command)
                              .dump(-1, ' ', false,
                                    nlohmann::json::error_handler_t::replace)
                        : "(none)") +
           "\n";
    for (const auto& [name, value] : job.values) {
      out +=
          "  " + name + ": " +
          value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
          "\n";
    }
    out += "  next due: " +
           (job.next_due ? FormatLocalTime(*job.next_due) : "never") + "\n";
    for (const Finding& f : job.findings) out += "  " + FindingLine(f) + "\n";
  }
  const size_t errors = report.Count(Severity::kError);
  const size_t warnings = report.Count(Severity::kWarning);
  out +=
      "\n" + std::to_string(report.jobs.size()) +
      Plural(report.jobs.size(), " job, ", " jobs, ") +
      (errors + warnings == 0
           ? std::string("no problems found")
           : std::to_string(errors) + Plural(errors, " error, ", " errors, ") +
                 std::to_string(warnings) +
                 Plural(warnings, " warning", " warnings")) +
      "\n";
  return out;
}

nlohmann::ordered_json CheckJson(const CheckReport& report) {
  using json = nlohmann::ordered_json;
  json j;
  j["schema_version"] = kCheckSchemaVersion;
  j["file"] = report.file;
  j["checked_from"] = IsoTime(report.checked_from);
  j["state"] = report.missing               ? "missing"
               : !report.readable           ? "unreadable"
               : report.ProblemCount() == 0 ? "ok"
                                            : "problems";
  j["error"] = report.readable || report.missing ? json() : json(report.error);
  j["host"] = {
      {"checked", report.host.checked},
      {"path", report.host.path.empty() ? json() : json(report.host.path)},
      {"usable", report.host.checked ? json(report.host.usable) : json()}};
  j["environment"] = {
      {"source", report.readable ? json(report.environment_source) : json()},
      {"variables", report.environment_variables
                        ? json(*report.environment_variables)
                        : json()}};
  j["findings"] = FindingsJson(report.findings);
  j["jobs"] = json::array();
  for (const JobReport& job : report.jobs) {
    json entry;
    entry["key"] = job.key;
    entry["time"] = job.time ? json(*job.time) : json();
    entry["command"] = job.command ? json(*job.command) : json();
    entry["next_due"] = job.next_due ? json(IsoTime(*job.next_due)) : json();
    for (const auto& [name, value] : job.values) entry["values"][name] = value;
    entry["findings"] = FindingsJson(job.findings);
    j["jobs"].push_back(std::move(entry));
  }
  j["errors"] = report.Count(Severity::kError);
  j["warnings"] = report.Count(Severity::kWarning);
  return j;
}

int RunCheck(const CheckOptions& options, Context& context) {
  Env* env = context.env;
  int64_t start = context.now;
  if (!options.from.empty()) {
    Result<LocalMinute> from = ParseMinuteOption(options.from, "--from");
    if (!from) return UsageError(from.error());
    start = FirstInstantAtOrAfter(env, *from);
  }
  const Result<LoadedFile>& loaded = context.schedule;
  if (!loaded) {
    std::cerr << kTool << ": " << loaded.error() << "\n";
    return 2;
  }
  const CheckReport report = CheckSchedule(env, *loaded, context.type, start,
                                           context.helper_in_bundle);
  if (options.json) {
    std::cout << CheckJson(report).dump(
                     2, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
  } else {
    std::cout << CheckText(report);
  }
  if (report.missing) {
    std::cerr << kTool << ": " << loaded->path
              << " does not exist: nothing is scheduled\n";
    return 0;
  }
  if (!report.readable) {
    std::cerr << kTool << ": " << report.error << "\n";
    return 2;
  }
  return report.ProblemCount() == 0 ? 0 : 1;
}

Command CheckCommand() {
  return MakeCommand<CheckOptions>(
      "check", "List every job of a schedule file with every warning",
      AddCheckOptions, RunCheck, nullptr, Needs::kSchedule);
}

}  // namespace sh::inspect
