#include "commands.h"

#include <iostream>

namespace sh::inspect {
namespace {

void AddCommandsOptions(CLI::App* sub, CommandsOptions* options,
                        SharedOptions*) {
  sub->add_flag("--options", options->options,
                "Follow each name with the command's options (\"=\" after "
                "one that takes a value) and its operands");
}

// The words of one option: its names, and its operand's name when it is
// one.
void AddWords(const CLI::Option& option, std::string* line) {
  const char* value = option.get_expected_max() == 0 ? "" : "=";
  for (const std::string& name : option.get_snames()) {
    *line += " -" + name + value;
  }
  for (const std::string& name : option.get_lnames()) {
    *line += " --" + name + value;
  }
}

}  // namespace

std::string CommandLines(const CLI::App& command_line, bool options) {
  std::string out;
  for (const CLI::App* sub : command_line.get_subcommands({})) {
    std::string line = sub->get_name();
    if (options) {
      const CLI::Option* help = sub->get_help_ptr();
      std::string operands;
      for (const CLI::Option* option : sub->get_options()) {
        if (option == help) continue;
        AddWords(*option, &line);
        if (option->get_positional()) {
          operands += " " + option->get_name(/*positional=*/true);
        }
      }
      line += operands;
    }
    out += line + "\n";
  }
  return out;
}

int RunCommands(const CommandsOptions& options, Context& context) {
  if (context.command_line != nullptr) {
    std::cout << CommandLines(*context.command_line, options.options);
  }
  return 0;
}

Command CommandsCommand() {
  return MakeCommand<CommandsOptions>(
      "commands",
      "List the commands, one a line (the bash completion asks this)",
      AddCommandsOptions, RunCommands);
}

}  // namespace sh::inspect
