// schedule-inspect write-cmd: put a command text where the host leaves
// command files for the helper, as the next free N.cmd.
#ifndef TOOLS_WRITE_CMD_H_
#define TOOLS_WRITE_CMD_H_

#include <optional>
#include <string>

#include "command.h"

namespace sh::inspect {

struct WriteCmdOptions {
  std::optional<std::string> text;  // absent: read standard input
};

// Writes the file and prints its resolved path; 1 when it cannot be
// written, with the helper's log lines saying why.
int RunWriteCmd(const WriteCmdOptions& options, Context& context);

Command WriteCmdCommand();

}  // namespace sh::inspect

#endif  // TOOLS_WRITE_CMD_H_
