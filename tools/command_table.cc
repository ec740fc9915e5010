// The table of schedule-inspect's commands: a new command is its own file
// and one row here. The completion, the tests and the usage lines read
// the table through the command line it makes.
#include "check.h"
#include "command.h"
#include "commands.h"
#include "due.h"
#include "expand.h"
#include "explain.h"
#include "jobs.h"
#include "next.h"
#include "run_job.h"
#include "status.h"
#include "week.h"
#include "write_cmd.h"

namespace sh::inspect {

std::vector<Command> CommandTable() {
  std::vector<Command> table;
  table.push_back(DueCommand());
  table.push_back(ExpandCommand());
  table.push_back(NextCommand());
  table.push_back(ExplainCommand());
  table.push_back(CheckCommand());
  table.push_back(WeekCommand());
  table.push_back(RunJobCommand());
  table.push_back(StatusCommand());
  table.push_back(JobsCommand());
  table.push_back(WriteCmdCommand());
  table.push_back(CommandsCommand());
  return table;
}

}  // namespace sh::inspect
