// schedule-inspect due: whether a pass at a chosen local minute starts each
// time specification.
#ifndef TOOLS_DUE_H_
#define TOOLS_DUE_H_

#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "common.h"

namespace sh::inspect {

// Whether a pass whose snapshot shows `at` would start `time_spec`, with the
// week starting on `first_weekday` (0 = Sunday).
bool IsDueAt(std::string_view time_spec, const LocalMinute& at,
             int first_weekday);

// Whether the local clock of `env` never shows `minute` (the clocks skip
// it when the UTC offset grows).
bool IsSkippedMinute(Env* env, const LocalMinute& minute);

struct DueOptions {
  std::string at;  // empty: now
  std::vector<std::string> specs;
};

// Prints "due" or "not due" beside each spec, or "skipped" beside each when
// the clocks skip --at (and says so once on standard error); 0 when all are
// due.
int RunDue(const DueOptions& options, Context& context);

Command DueCommand();

}  // namespace sh::inspect

#endif  // TOOLS_DUE_H_
