#include "expand.h"

#include <iostream>

#include "schedule/time_spec.h"

namespace sh::inspect {
namespace {

void AddExpandOptions(CLI::App* sub, ExpandOptions* options, SharedOptions*) {
  sub->add_option("--position", options->position,
                  "0 minute, 1 hour, 2 day of month, 3 month, 4 day of week")
      ->required();
  sub->add_option("FIELD", options->field, "One field's text")->required();
}

}  // namespace

int RunExpand(const ExpandOptions& options, Context&) {
  if (options.position < 0 || options.position >= kTimeSpecFieldCount) {
    return UsageError("--position " + std::to_string(options.position) +
                      ": expected 0 (minute) to 4 (day of week)");
  }
  for (const std::string& value :
       ExpandTimeSpecField(options.field, options.position)) {
    std::cout << value << "\n";
  }
  return 0;
}

Command ExpandCommand() {
  return MakeCommand<ExpandOptions>(
      "expand", "Print the values a FIELD allows at position P, one a line",
      AddExpandOptions, RunExpand);
}

}  // namespace sh::inspect
