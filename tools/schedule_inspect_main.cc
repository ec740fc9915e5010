// schedule-inspect: see, check and explain a ScheduleHelper schedule before
// it runs. The helper itself takes no options; this is how its users find
// out what it will do. Each command is a row of CommandTable(), made in its
// own file; this file only wires the rows into one command line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli_words.h"
#include "command.h"
#include "common.h"
#include "edition/edition.h"
#include "edition/support_folders.h"
#include "platform/posix_env.h"

#ifndef SH_VERSION
#define SH_VERSION "unknown"
#endif

namespace sh::inspect {
namespace {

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

// Standard output flushed; a write that failed (a full disk, a closed pipe)
// turns `status` into an error, said on standard error.
int FinishOutput(int status) {
  // std::cout writes through stdout's buffer (synced with stdio): one
  // fflush sends the rest, and its errno says why it failed.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout) && std::cout.good()) return status;
  std::cerr << kTool << ": cannot write to standard output"
            << (error != 0 ? std::string(": ") + std::strerror(error) : "")
            << "\n";
  return kUsageError;
}

// "help" and "help COMMAND" as the --help they stand for; other command
// lines as they are.
std::vector<std::string> WithHelpCommand(int argc, char** argv,
                                         const std::vector<Command>& commands,
                                         std::string* error) {
  std::vector<std::string> args(argv, argv + argc);
  if (argc < 2 || args[1] != "help") return args;
  if (argc > 3) {
    *error = "help takes at most one COMMAND";
    return {};
  }
  if (argc == 2) return {args[0], "--help"};
  for (const Command& command : commands) {
    if (args[2] == command.name) return {args[0], args[2], "--help"};
  }
  *error = "help: unknown command " + Quoted(args[2]);
  return {};
}

int Run(int argc, char** argv) {
  CLI::App app{
      "See, check and explain a ScheduleHelper schedule before it runs.",
      kTool};
  app.set_version_flag("-V,--version", std::string(kTool) + " " + SH_VERSION);
  app.require_subcommand(1, 1);
  app.fallthrough(false);
  app.footer(
      std::string("\"") + kTool +
      " help COMMAND\" (or COMMAND --help) shows one command's options.");

  const std::vector<Command> commands = CommandTable();
  SharedOptions shared;
  const std::vector<CLI::App*> subs = AddCommands(&app, commands, &shared);
  std::string names;
  for (const Command& command : commands) {
    names += (names.empty() ? "" : ", ") + std::string(command.name);
  }

  std::string help_error;
  const std::vector<std::string> args =
      WithHelpCommand(argc, argv, commands, &help_error);
  if (!help_error.empty()) return UsageError(help_error);
  std::vector<char*> pointers;
  for (const std::string& arg : args) {
    pointers.push_back(const_cast<char*>(arg.c_str()));
  }

  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::string command;
    const CLI::App* command_app = nullptr;
    for (size_t i = 0; i < commands.size(); ++i) {
      if (*subs[i]) {
        command = commands[i].name;
        command_app = subs[i];
      }
    }
    SetUsageCommand(command);
    std::string message = ParseErrorInToolWords(e, command, command_app);
    if (argc > 1 && app.get_subcommands().empty() &&
        std::string_view(argv[1]).substr(0, 1) != "-") {
      message =
          "unknown command " + Quoted(argv[1]) + " (commands: " + names + ")";
    } else if (command.empty() && app.get_subcommands().empty() &&
               e.get_name() == "RequiredError") {
      message = "no command given (commands: " + names + ")";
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
  SetUsageCommand(command.name);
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
  Context context;
  context.env = &env;
  context.type = GetServerTypeForCurrentApp();
  context.now = WholeMinuteOf(env.NowMicros());
  context.helper = std::move(helper);
  context.helper_in_bundle = helper_in_bundle;
  context.command_line = &app;
  std::unique_ptr<InspectEnv> user_env;
  if (const int status =
          LoadNeeds(command.needs, shared, &context, &user_env)) {
    return status;
  }
  return command.run(context);
}

}  // namespace
}  // namespace sh::inspect

int main(int argc, char** argv) {
  return sh::inspect::FinishOutput(sh::inspect::Run(argc, argv));
}
