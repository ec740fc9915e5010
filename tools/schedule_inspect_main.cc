// schedule-inspect: see, check and explain a ScheduleHelper schedule before
// it runs. The helper itself takes no options; this is how its users find
// out what it will do.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "command_file.h"
#include "edition/edition.h"
#include "edition/support_folders.h"
#include "inspect.h"
#include "platform/posix_env.h"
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

// The helper this tool sits beside: "ScheduleHelper" in the tool's own
// folder, as both are installed and built.
std::string DefaultHelperPath() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "ScheduleHelper";
  std::string self(buffer.data(), static_cast<size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + "ScheduleHelper";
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

// The default schedule: the one the helper would read.
std::optional<std::string> DefaultScheduleFile(Env* env, ServerType type) {
  const std::string folder = CorvadaApplicationSupportFolder(env, type);
  if (folder.empty()) return std::nullopt;
  return ScheduleFilePath(folder);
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
  due->add_option("--at", due_at, "The local minute, \"YYYY-MM-DD HH:MM\"")
      ->required();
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
  next->add_option("-n", next_count, "How many minutes to list (default 5)")
      ->check(CLI::PositiveNumber);
  next->add_option("SPEC", next_spec, "A time specification")->required();

  // explain
  CLI::App* explain = app.add_subcommand(
      "explain", "Explain in plain English what SPEC means here");
  std::string explain_spec;
  explain->add_option("SPEC", explain_spec, "A time specification")->required();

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
                    "ScheduleHelper beside this tool)");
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
      "write-cmd", "Write TEXT (or standard input) into the next N.cmd file");
  std::optional<std::string> write_text;
  write_cmd->add_option("TEXT", write_text, "The command text");

  for (CLI::App* sub : app.get_subcommands({})) sub->positionals_at_end();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    return UsageError(e.what());
  }

  PosixEnv::Options options;
  if (helper_path.empty()) helper_path = DefaultHelperPath();
  options.bundle_path = BundlePathForExecutable(helper_path);
  InspectEnv env(options);
  const ServerType type = GetServerTypeForCurrentApp();
  const int64_t now = WholeMinuteOf(env.NowMicros());

  if (*due) {
    std::optional<LocalMinute> at = ParseMinuteOption(due_at, "--at");
    if (!at) return kUsageError;
    bool all = true;
    for (const std::string& spec : due_specs) {
      const bool is_due = IsDueAt(spec, *at, env.FirstWeekday());
      all &= is_due;
      std::cout << (is_due ? "due" : "not due") << "\n";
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
      std::cout << FormatLocalTime(local) << "\n";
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
    if (file.empty()) {
      std::optional<std::string> found = DefaultScheduleFile(&env, type);
      if (!found) {
        std::cerr << kTool
                  << ": no support folder: the home folder cannot "
                     "be found\n";
        return 2;
      }
      file = *found;
    }
    if (*check) {
      const int64_t start = from ? FirstInstantAtOrAfter(&env, *from) : now;
      const CheckReport report = CheckSchedule(&env, file, type, start);
      if (check_json) {
        std::cout << CheckJson(report).dump(
                         2, ' ', false,
                         nlohmann::json::error_handler_t::replace)
                  << "\n";
      } else {
        std::cout << CheckText(report);
      }
      if (!report.readable) return 2;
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
    std::optional<Week> grid = BuildWeek(&env, file, type, first_day, &error);
    if (!grid) {
      std::cerr << kTool << ": " << error << "\n";
      return 2;
    }
    const bool colour =
        isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr;
    std::cout << RenderWeek(*grid, colour);
    return 0;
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
    std::cout << written << "\n";
    return 0;
  }
  return UsageError("no command given");
}

}  // namespace
}  // namespace sh::inspect

int main(int argc, char** argv) { return sh::inspect::Run(argc, argv); }
