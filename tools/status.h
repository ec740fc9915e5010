// schedule-inspect status: whether a helper runs for this user, as what
// (its executable, start, zone and week locale, read from the running
// process), whether another waits beside it, when it last judged a minute,
// whether it would accept its schedule file and start its host, whether it
// runs while the user is logged out, and the last start and stop a helper
// logged (ScheduleHelper.life beside the lock).
#ifndef TOOLS_STATUS_H_
#define TOOLS_STATUS_H_

#include <nlohmann/json.hpp>
#include <string>

#include "command.h"

namespace sh::inspect {

// The name of the user unit that starts the helper.
inline constexpr char kHelperUnit[] = "schedulehelper.service";

// The version of the document StatusJson gives.
constexpr int kStatusSchemaVersion = 1;

struct StatusOptions {
  bool json = false;
};

// The whole answer, as the text RunStatus prints, and as the document
// `status --json` prints (`json` may be null); returns the exit status: 0
// when a helper runs and would accept the file (or there is none), 1
// otherwise, 2 without a home folder.
int StatusReport(Context& context, std::string* out,
                 nlohmann::ordered_json* json = nullptr);

// Prints StatusReport's text; returns its status.
int RunStatus(const StatusOptions& options, Context& context);

Command StatusCommand();

}  // namespace sh::inspect

#endif  // TOOLS_STATUS_H_
