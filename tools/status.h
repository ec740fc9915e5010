// schedule-inspect status: whether a helper runs for this user, where it
// reads its schedule and whether it would accept that file.
#ifndef TOOLS_STATUS_H_
#define TOOLS_STATUS_H_

#include "command.h"

namespace sh::inspect {

struct StatusOptions {};

// Prints the helper's state, its lock and schedule file and the verdict on
// that file; 0 when a helper runs and would accept the file (or there is
// none), 1 otherwise, 2 without a home folder.
int RunStatus(const StatusOptions& options, Context& context);

Command StatusCommand();

}  // namespace sh::inspect

#endif  // TOOLS_STATUS_H_
