// schedule-inspect commands: the tool's own table, as ninja's "-t list"
// prints its tools. The bash completion and the tests ask it, so that a new
// command is known everywhere once it is a row of the table.
#ifndef TOOLS_COMMANDS_H_
#define TOOLS_COMMANDS_H_

#include <string>

#include "command.h"

namespace sh::inspect {

struct CommandsOptions {
  bool options = false;
};

// The subcommands of `command_line`, one a line in the table's order. With
// `options`, each line goes on with the command's options (one that takes a
// value written "--name=") and then its operands, in capitals ("KEY",
// "FILE"), each word once, as they were declared; --help, which every
// command takes, is left out.
std::string CommandLines(const CLI::App& command_line, bool options);

// Prints CommandLines of the tool's command line; 0.
int RunCommands(const CommandsOptions& options, Context& context);

Command CommandsCommand();

}  // namespace sh::inspect

#endif  // TOOLS_COMMANDS_H_
