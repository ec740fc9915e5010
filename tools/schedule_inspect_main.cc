// schedule-inspect: see, check and explain a ScheduleHelper schedule before
// it runs. The helper itself takes no options; this is how its users find
// out what it will do.
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "check.h"
#include "command_file.h"
#include "edition/edition.h"
#include "edition/support_folders.h"
#include "inspect.h"
#include "platform/instance_lock.h"
#include "platform/posix_env.h"
#include "run_job.h"
#include "schedule/schedule_file.h"
#include "schedule/time_spec.h"

#ifndef SH_VERSION
#define SH_VERSION "unknown"
#endif

namespace sh::inspect {
namespace {

constexpr char kTool[] = "schedule-inspect";
constexpr int kUsageError = 2;

int UsageError(std::string message) {
  for (char& c : message) {
    if (c == '\n') c = ' ';
  }
  std::cerr << kTool << ": " << message << "\n";
  return kUsageError;
}

// The helper whose bundle names the host when --helper is not given:
// "ScheduleHelper" beside the tool in a build folder (not in a bundle, so
// no host is checked), else the packaged helper (checked). Empty when
// neither is there.
std::string DefaultHelperPath(Env* env, bool* in_bundle) {
  *in_bundle = false;
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n > 0) {
    std::string self(buffer.data(), static_cast<size_t>(n));
    std::string beside = self.substr(0, self.rfind('/') + 1) + "ScheduleHelper";
    if (env->FileExists(beside)) return beside;
  }
#ifdef SH_PACKAGED_HELPER
  if (env->FileExists(SH_PACKAGED_HELPER)) {
    *in_bundle = true;
    return SH_PACKAGED_HELPER;
  }
#endif
  return "";
}

// Five operands that look like the fields of one time: the shell split an
// unquoted time.
bool LooksLikeSplitTime(const std::vector<std::string>& operands) {
  if (operands.size() != 5) return false;
  for (const std::string& op : operands) {
    if (op.empty() || op.find(' ') != std::string::npos) return false;
    for (char c : op) {
      if (!std::isalnum(static_cast<unsigned char>(c)) &&
          std::string_view("*/,-").find(c) == std::string_view::npos) {
        return false;
      }
    }
  }
  return true;
}

std::string QuoteHint(const std::vector<std::string>& operands) {
  std::string spec;
  for (const std::string& op : operands) spec += (spec.empty() ? "" : " ") + op;
  return "; the shell split a time into five operands: quote it, \"" + spec +
         "\"";
}

// The UTC second a local time shown by the clock stands for.
int64_t UtcSecondsOf(const LocalTime& local) {
  const auto days = std::chrono::sys_days(
      std::chrono::year(local.year) /
      std::chrono::month(static_cast<unsigned>(local.month)) /
      std::chrono::day(static_cast<unsigned>(local.day)));
  return days.time_since_epoch().count() * 86400 + local.hour * 3600 +
         local.minute * 60 + local.second - local.utc_offset_seconds;
}

// "Wed, in 2 days 3h 5min" from `start` (as systemd-analyze calendar says
// it), or "... after --from" when the start was given.
std::string WhenFrom(const LocalTime& local, int64_t start_seconds,
                     bool from_now) {
  int64_t minutes = (UtcSecondsOf(local) - start_seconds) / 60;
  std::string text;
  const int64_t days = minutes / (24 * 60);
  const int64_t hours = minutes / 60 % 24;
  minutes %= 60;
  if (days) text += " " + std::to_string(days) + (days == 1 ? " day" : " days");
  if (hours) text += " " + std::to_string(hours) + "h";
  if (from_now && days + hours + minutes == 0) {
    text = " now";
  } else if (minutes || text.empty()) {
    text += " " + std::to_string(minutes) + "min";
  }
  return std::string(WeekdayName(local.weekday)) + "," +
         (from_now ? (text == " now" ? text : " in" + text)
                   : text + " after --from");
}

std::optional<LocalMinute> ParseMinuteOption(const std::string& text,
                                             const char* option) {
  std::optional<LocalMinute> m = ParseLocalMinute(text);
  if (!m) {
    UsageError(std::string(option) + " " + Quoted(text) +
               ": expected \"YYYY-MM-DD HH:MM\"");
  }
  return m;
}

// Leaves `file` as given, or makes it the schedule the helper would read.
// False, having said why, when there is no support folder to find it in.
bool ResolveScheduleFile(Env* env, ServerType type, std::string* file) {
  if (!file->empty()) return true;
  const std::string folder = CorvadaApplicationSupportFolder(env, type);
  if (folder.empty()) {
    std::cerr << kTool
              << ": no support folder: the home folder cannot be found\n";
    return false;
  }
  *file = ScheduleFilePath(folder);
  return true;
}

int Run(int argc, char** argv) {
  CLI::App app{
      "See, check and explain a ScheduleHelper schedule before it runs.",
      kTool};
  app.set_version_flag("--version", std::string(kTool) + " " + SH_VERSION);
  app.require_subcommand(1, 1);
  app.fallthrough(false);

  // due
  CLI::App* due = app.add_subcommand(
      "due", "Say for each SPEC whether a pass at a local minute starts it");
  std::string due_at;
  std::vector<std::string> due_specs;
  std::vector<std::string> next_operands;
  std::vector<std::string> explain_operands;
  due->add_option("--at", due_at,
                  "The local minute, \"YYYY-MM-DD HH:MM\" (default: now)");
  due->add_option("SPEC", due_specs, "Time specifications")->required();

  // expand
  CLI::App* expand = app.add_subcommand(
      "expand", "Print the values a FIELD allows at position P, one a line");
  int expand_position = 0;
  std::string expand_field;
  expand
      ->add_option("--position", expand_position,
                   "0 minute, 1 hour, 2 day of month, 3 month, 4 day of week")
      ->required()
      ->check(CLI::Range(0, 4));
  expand->add_option("FIELD", expand_field, "One field's text")->required();

  // next
  CLI::App* next = app.add_subcommand(
      "next", "List the next minutes at which a pass would start SPEC");
  std::string next_from;
  int next_count = 5;
  std::string next_spec;
  next->add_option("--from", next_from,
                   "First local minute to look at, \"YYYY-MM-DD HH:MM\" "
                   "(default: now)");
  next->add_option("-n", next_count,
                   "How many minutes to list (default 5, at least 1)");
  next->add_option("SPEC", next_operands, "A time specification")->required();

  // explain
  CLI::App* explain = app.add_subcommand(
      "explain", "Explain in plain English what SPEC means here");
  std::string explain_spec;
  explain->add_option("SPEC", explain_operands, "A time specification")
      ->required();

  // check
  CLI::App* check = app.add_subcommand(
      "check", "List every job of a schedule file with every warning");
  bool check_json = false;
  std::string check_file;
  std::string check_from;
  std::string helper_path;
  check->add_flag("--json", check_json,
                  "Write the report as one JSON document");
  check->add_option("--from", check_from,
                    "Judge next due times from this local minute, "
                    "\"YYYY-MM-DD HH:MM\" (default: now)");
  check->add_option("--helper", helper_path,
                    "The helper executable whose host is checked (default: "
                    "the packaged helper; from a build folder the helper "
                    "there, which is in no bundle: the host is not "
                    "checked)");
  check->add_option("FILE", check_file,
                    "A schedule file (default: the helper's schedule.plist)");

  // week
  CLI::App* week = app.add_subcommand(
      "week", "Draw how many jobs start in each hour of the coming seven days");
  std::string week_file;
  std::string week_from;
  week->add_option("--from", week_from,
                   "Start on this local date, \"YYYY-MM-DD HH:MM\" (default: "
                   "today)");
  week->add_option("--helper", helper_path,
                   "The helper executable whose host is checked");
  week->add_option("FILE", week_file,
                   "A schedule file (default: the helper's schedule.plist)");

  // write-cmd
  CLI::App* write_cmd = app.add_subcommand(
      "write-cmd",
      "Write TEXT (or standard input) into the next free N.cmd file of the "
      "host's job folder, ~/../../../Group Containers/"
      "Q5ZK8WT3NX.<app id>.scheduleGroup/job, and print its resolved path");
  std::optional<std::string> write_text;
  write_cmd->add_option("TEXT", write_text, "The command text");

  // run
  CLI::App* run = app.add_subcommand(
      "run", "Start job KEY now exactly as the helper would and print its pid");
  bool run_wait = false;
  bool run_list = false;
  std::string run_file;
  std::string run_key;
  run->add_flag("--wait", run_wait,
                "Wait for the job and print how it ended (exit status 0 "
                "only when the job's was)");
  run->add_flag("--list", run_list, "Print the job keys, one a line");
  run->add_option("--file", run_file,
                  "A schedule file (default: the helper's schedule.plist)");
  run->add_option("--helper", helper_path,
                  "The helper executable whose host starts the job");
  run->add_option("KEY", run_key, "The job's key in Jobs");

  // status
  CLI::App* status = app.add_subcommand(
      "status",
      "Say whether a helper runs for this user, where it reads its schedule "
      "and whether it would accept that file");
  status->add_option("--helper", helper_path,
                     "The helper executable whose host is checked");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::string message = e.what();
    if (argc > 1 && app.get_subcommands().empty() &&
        std::string_view(argv[1]).substr(0, 1) != "-") {
      message = "unknown command " + Quoted(argv[1]) +
                " (commands: due, expand, next, explain, check, week, run, "
                "status, write-cmd)";
    }
    for (CLI::App* sub : app.get_subcommands()) {
      std::vector<std::string> operands = sub->remaining();
      if (sub == next)
        operands.insert(operands.begin(), next_operands.begin(),
                        next_operands.end());
      if (sub == explain)
        operands.insert(operands.begin(), explain_operands.begin(),
                        explain_operands.end());
      if (LooksLikeSplitTime(operands)) message += QuoteHint(operands);
    }
    return UsageError(message);
  }
  for (auto [sub, operands] : {std::pair{next, &next_operands},
                               std::pair{explain, &explain_operands}}) {
    if (!*sub) continue;
    if (operands->size() != 1) {
      std::string message = std::string(sub->get_name()) +
                            " takes one SPEC, got " +
                            std::to_string(operands->size());
      if (LooksLikeSplitTime(*operands)) message += QuoteHint(*operands);
      return UsageError(message);
    }
  }
  if (!next_operands.empty()) next_spec = next_operands[0];
  if (!explain_operands.empty()) explain_spec = explain_operands[0];
  if (*next && next_count < 1) {
    return UsageError("-n " + std::to_string(next_count) +
                      ": list at least 1 minute");
  }

  PosixEnv::Options options;
  const bool helper_given = !helper_path.empty();
  bool helper_in_bundle = helper_given;
  if (!helper_given) {
    PosixEnv probe;
    helper_path = DefaultHelperPath(&probe, &helper_in_bundle);
  }
  if (!helper_path.empty()) {
    options.bundle_path = BundlePathForExecutable(helper_path);
  }
  InspectEnv env(options);
  const ServerType type = GetServerTypeForCurrentApp();
  const int64_t now = WholeMinuteOf(env.NowMicros());

  if (*due) {
    std::optional<LocalMinute> at;
    if (due_at.empty()) {
      const LocalTime local = env.ToLocalTime(now * 1000000);
      at = LocalMinute{local.year, local.month, local.day, local.hour,
                       local.minute};
    } else {
      at = ParseMinuteOption(due_at, "--at");
      if (!at) return kUsageError;
    }
    if (LooksLikeSplitTime(due_specs)) {
      std::cerr << kTool << ": note" << QuoteHint(due_specs) << "\n";
    }
    bool all = true;
    for (const std::string& spec : due_specs) {
      const bool is_due = IsDueAt(spec, *at, env.FirstWeekday());
      all &= is_due;
      std::cout << (is_due ? "due    " : "not due") << "  " << Quoted(spec)
                << "\n";
    }
    return all ? 0 : 1;
  }
  if (*expand) {
    for (const std::string& value :
         ExpandTimeSpecField(expand_field, expand_position)) {
      std::cout << value << "\n";
    }
    return 0;
  }
  if (*next) {
    int64_t start = now;
    if (!next_from.empty()) {
      std::optional<LocalMinute> from = ParseMinuteOption(next_from, "--from");
      if (!from) return kUsageError;
      start = FirstInstantAtOrAfter(&env, *from);
    }
    const std::vector<LocalTime> found =
        NextDue(&env, next_spec, start, static_cast<size_t>(next_count));
    for (const LocalTime& local : found) {
      std::cout << FormatLocalTime(local) << "  "
                << WhenFrom(local, start, next_from.empty()) << "\n";
    }
    if (found.size() < static_cast<size_t>(next_count)) {
      std::cout.flush();
      std::cerr << kTool << ": found " << found.size() << " of " << next_count
                << " due minutes within eight years\n";
      return 1;
    }
    return 0;
  }
  if (*explain) {
    for (const std::string& line :
         ExplainLines(explain_spec, env.FirstWeekday())) {
      std::cout << line << "\n";
    }
    return 0;
  }
  if (*check || *week) {
    std::string file = *check ? check_file : week_file;
    const std::string& from_text = *check ? check_from : week_from;
    std::optional<LocalMinute> from;
    if (!from_text.empty()) {
      from = ParseMinuteOption(from_text, "--from");
      if (!from) return kUsageError;
    }
    if (!ResolveScheduleFile(&env, type, &file)) return 2;
    if (*check) {
      const int64_t start = from ? FirstInstantAtOrAfter(&env, *from) : now;
      const CheckReport report =
          CheckSchedule(&env, file, type, start, helper_in_bundle);
      if (check_json) {
        std::cout << CheckJson(report).dump(
                         2, ' ', false,
                         nlohmann::json::error_handler_t::replace)
                  << "\n";
      } else {
        std::cout << CheckText(report);
      }
      if (report.missing) {
        std::cerr << kTool << ": " << file
                  << " does not exist: nothing is scheduled\n";
        return 0;
      }
      if (!report.readable) {
        std::cerr << kTool << ": " << report.error << "\n";
        return 2;
      }
      return report.ProblemCount() == 0 ? 0 : 1;
    }
    LocalMinute first_day;
    if (from) {
      first_day = *from;
    } else {
      const LocalTime today = env.ToLocalTime(env.NowMicros());
      first_day = {today.year, today.month, today.day, 0, 0};
    }
    first_day.hour = first_day.minute = 0;
    std::string error;
    std::optional<Week> grid =
        BuildWeek(&env, file, type, first_day, helper_in_bundle, &error);
    if (!grid) {
      std::cerr << kTool << ": " << error << "\n";
      return 2;
    }
    const bool colour =
        isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr;
    std::cout << RenderWeek(*grid, colour);
    return 0;
  }
  if (*run) {
    if (!ResolveScheduleFile(&env, type, &run_file)) return 2;
    if (run_list) {
      std::optional<std::vector<std::string>> keys = JobKeys(&env, run_file);
      if (!keys) return 2;
      for (const std::string& key : *keys) std::cout << key << "\n";
      return 0;
    }
    if (run_key.empty()) return UsageError("run: give the KEY of a job");
    if (helper_path.empty()) {
      return UsageError(
          "run: no helper found beside this tool or installed; name one "
          "with --helper");
    }
    const RunResult result = RunJob(&env, run_file, run_key, type);
    for (const std::string& line : result.messages) {
      std::cerr << kTool << ": " << line << "\n";
    }
    if (result.pid < 0) return result.unreadable ? 2 : 1;
    std::cout << result.pid << "\n";
    if (!run_wait) return 0;
    std::cout.flush();
    int wait_status = 0;
    while (waitpid(result.pid, &wait_status, 0) < 0) {
      if (errno != EINTR) {
        std::cerr << kTool << ": cannot wait for " << result.pid << ": "
                  << std::strerror(errno) << "\n";
        return 1;
      }
    }
    std::cout << WaitStatusText(wait_status) << "\n";
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0 ? 0 : 1;
  }
  if (*status) {
    const std::string support = CorvadaApplicationSupportFolder(&env, type);
    if (support.empty()) {
      std::cerr << kTool
                << ": no support folder: the home folder cannot be found\n";
      return 2;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* app_id = AppIDByServerType(type);
    const std::string lock_path =
        InstanceLockPath(runtime ? runtime : "", app_id ? app_id : "", support);
    bool held = false;
    const Result<InstanceLockRecord> lock = ReadInstanceLock(lock_path, &held);
    bool fine = held;
    if (held) {
      std::cout << "helper: running";
      if (lock && lock->pid > 0) std::cout << ", pid " << lock->pid;
      if (lock && lock->last_judged_minute) {
        std::cout << ", last judged "
                  << FormatLocalTime(env.ToLocalTime(*lock->last_judged_minute *
                                                     60 * 1000000));
      }
      std::cout << "\n";
    } else {
      std::cout << "helper: not running for this user\n";
    }
    std::cout << "lock: " << lock_path << "\n";
    const std::string file = ScheduleFilePath(support);
    std::cout << "schedule: " << file << "\n";
    const CheckReport report =
        CheckSchedule(&env, file, type, now, helper_in_bundle);
    std::string verdict;
    if (report.missing) {
      verdict = "missing: nothing is scheduled";
    } else if (!report.readable) {
      verdict = "not read: " + report.error;
      fine = false;
    } else {
      verdict = "accepted, " + std::to_string(report.jobs.size()) +
                (report.jobs.size() == 1 ? " job" : " jobs");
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
                  << (errors == 1 ? " error, " : " errors, ") << warnings
                  << (warnings == 1 ? " warning" : " warnings")
                  << " (schedule-inspect check says which)\n";
      }
    }
    return fine ? 0 : 1;
  }
  if (*write_cmd) {
    std::string text;
    if (write_text) {
      text = *write_text;
    } else {
      text.assign(std::istreambuf_iterator<char>(std::cin),
                  std::istreambuf_iterator<char>());
    }
    env.allow_writes = true;
    std::string written;
    if (!WriteCommandFile(&env, type, text, &written)) {
      for (const std::string& line : env.log_lines) {
        std::cerr << kTool << ": " << line << "\n";
      }
      if (env.log_lines.empty()) {
        std::cerr << kTool << ": the command file could not be written\n";
      }
      return 1;
    }
    // The folder is named through "~/../../..": print where it really is.
    std::error_code ignored;
    const std::filesystem::path resolved =
        std::filesystem::canonical(written, ignored);
    std::cout << (resolved.empty() ? written : resolved.string()) << "\n";
    return 0;
  }
  return UsageError("no command given");
}

}  // namespace
}  // namespace sh::inspect

int main(int argc, char** argv) { return sh::inspect::Run(argc, argv); }
