// schedule-inspect: see, check and explain a ScheduleHelper schedule before
// it runs. The helper itself takes no options; this is how its users find
// out what it will do. Each command is a row of the table below, made in its
// own file; this file only wires the rows into one command line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "command.h"
#include "common.h"
#include "due.h"
#include "edition/edition.h"
#include "edition/support_folders.h"
#include "expand.h"
#include "explain.h"
#include "jobs.h"
#include "next.h"
#include "platform/posix_env.h"
#include "run_job.h"
#include "status.h"
#include "week.h"
#include "write_cmd.h"

#ifndef SH_VERSION
#define SH_VERSION "unknown"
#endif

namespace sh::inspect {
namespace {

// In the order the commands are documented.
std::vector<Command> CommandTable() {
  return {DueCommand(),   ExpandCommand(),  NextCommand(),   ExplainCommand(),
          CheckCommand(), WeekCommand(),    RunJobCommand(), StatusCommand(),
          JobsCommand(),  WriteCmdCommand()};
}

// The helper whose bundle names the host when --helper is not given:
// "ScheduleHelper" beside the tool in a build folder (not in a bundle, so
// no host is checked), else the packaged helper (checked).
Result<std::string> DefaultHelperPath(Env* env, bool* in_bundle) {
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
    return std::string(SH_PACKAGED_HELPER);
  }
#endif
  return Failure{"no helper found beside this tool or installed"};
}

// The words given for a one-time command's operand, and those CLI11 left.
std::vector<std::string> OperandsOf(const Command& command, CLI::App* sub) {
  std::vector<std::string> operands;
  if (command.spec_words) operands = command.spec_words();
  const std::vector<std::string> rest = sub->remaining();
  operands.insert(operands.end(), rest.begin(), rest.end());
  return operands;
}

int Run(int argc, char** argv) {
  CLI::App app{
      "See, check and explain a ScheduleHelper schedule before it runs.",
      kTool};
  app.set_version_flag("--version", std::string(kTool) + " " + SH_VERSION);
  app.require_subcommand(1, 1);
  app.fallthrough(false);

  const std::vector<Command> commands = CommandTable();
  SharedOptions shared;
  std::vector<CLI::App*> subs;
  std::string names;
  for (const Command& command : commands) {
    CLI::App* sub = app.add_subcommand(command.name, command.help);
    command.add_options(sub, &shared);
    subs.push_back(sub);
    names += (names.empty() ? "" : ", ") + std::string(command.name);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::string message = e.what();
    if (argc > 1 && app.get_subcommands().empty() &&
        std::string_view(argv[1]).substr(0, 1) != "-") {
      message =
          "unknown command " + Quoted(argv[1]) + " (commands: " + names + ")";
    }
    for (size_t i = 0; i < commands.size(); ++i) {
      if (!*subs[i]) continue;
      const std::vector<std::string> operands =
          OperandsOf(commands[i], subs[i]);
      if (LooksLikeSplitTime(operands)) message += QuoteHint(operands);
    }
    return UsageError(message);
  }

  size_t chosen = 0;
  while (chosen < commands.size() && !*subs[chosen]) ++chosen;
  if (chosen == commands.size()) return UsageError("no command given");
  const Command& command = commands[chosen];
  if (command.spec_words && command.spec_words().size() != 1) {
    const std::vector<std::string>& words = command.spec_words();
    std::string message = std::string(command.name) + " takes one SPEC, got " +
                          std::to_string(words.size());
    if (LooksLikeSplitTime(words)) message += QuoteHint(words);
    return UsageError(message);
  }

  PosixEnv::Options options;
  bool helper_in_bundle = !shared.helper_path.empty();
  Result<std::string> helper = shared.helper_path;
  if (shared.helper_path.empty()) {
    PosixEnv probe;
    helper = DefaultHelperPath(&probe, &helper_in_bundle);
  }
  if (helper) options.bundle_path = BundlePathForExecutable(*helper);
  InspectEnv env(options);
  Context context{&env, GetServerTypeForCurrentApp(),
                  WholeMinuteOf(env.NowMicros()), std::move(helper),
                  helper_in_bundle};
  return command.run(context);
}

}  // namespace
}  // namespace sh::inspect

int main(int argc, char** argv) { return sh::inspect::Run(argc, argv); }
