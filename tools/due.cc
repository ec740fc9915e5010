#include "due.h"

#include <iostream>

#include "schedule/snapshot.h"
#include "schedule/time_spec.h"

namespace sh::inspect {
namespace {

void AddDueOptions(CLI::App* sub, DueOptions* options, SharedOptions*) {
  sub->add_option("--at", options->at,
                  "The local minute, \"YYYY-MM-DD HH:MM\" (default: now)");
  sub->add_option("SPEC", options->specs, "Time specifications")->required();
}

}  // namespace

bool IsSkippedMinute(Env* env, const LocalMinute& minute) {
  const int64_t first = FirstInstantAtOrAfter(env, minute);
  return MinuteOf(env->ToLocalTime(first * 1000000)) != minute;
}

bool IsDueAt(std::string_view time_spec, const LocalMinute& at,
             int first_weekday) {
  return IsJobDue(time_spec,
                  SnapshotFromLocalTime(LocalTimeOf(at), first_weekday));
}

int RunDue(const DueOptions& options, Context& context) {
  LocalMinute at = MinuteOf(context.env->ToLocalTime(context.now * 1000000));
  bool skipped = false;
  if (!options.at.empty()) {
    Result<LocalMinute> given = ParseMinuteOption(options.at, "--at");
    if (!given) return UsageError(given.error());
    at = *given;
    skipped = IsSkippedMinute(context.env, at);
  }
  if (skipped) {
    // No pass runs at a minute the clock never shows: none of the specs
    // starts then, whatever it says.
    std::cerr << kTool << ": --at " << Quoted(options.at)
              << ": the clocks skip this minute here (a change of the UTC "
                 "offset): no pass runs at it\n";
  }
  if (LooksLikeSplitTime(options.specs)) {
    std::cerr << kTool << ": note" << QuoteHint(options.specs) << "\n";
  }
  const int first_weekday = context.env->FirstWeekday();
  bool all = true;
  for (const std::string& spec : options.specs) {
    const bool is_due = !skipped && IsDueAt(spec, at, first_weekday);
    all &= is_due;
    std::cout << (skipped  ? "skipped"
                  : is_due ? "due    "
                           : "not due")
              << "  " << Quoted(spec) << "\n";
  }
  return all ? 0 : 1;
}

Command DueCommand() {
  return MakeCommand<DueOptions>(
      "due", "Say for each SPEC whether a pass at a local minute starts it",
      AddDueOptions, RunDue);
}

}  // namespace sh::inspect
