// schedule-inspect next: the next minutes at which a pass would start a time
// specification, walking real minutes through the local clock's changes.
#ifndef TOOLS_NEXT_H_
#define TOOLS_NEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "common.h"
#include "platform/env.h"

namespace sh::inspect {

// How far `NextDue` looks: eight years of real minutes.
constexpr int64_t kNextHorizonMinutes = (8 * 365 + 2) * 24 * 60;

// The local times of the first `count` real minutes from `start_seconds`
// (a whole UTC minute) on, inside `horizon_minutes`, at which a pass would
// find `time_spec` due; local time and first weekday from `env`. Minutes
// that occur twice are listed twice, skipped ones never. Gives the same
// answer as judging every minute in turn, only faster: it passes over whole
// days and hours whose fields cannot match.
std::vector<LocalTime> NextDue(Env* env,
                               std::optional<std::string_view> time_spec,
                               int64_t start_seconds, size_t count,
                               int64_t horizon_minutes = kNextHorizonMinutes);

// The UTC second (since the epoch) that `local` stands for, by its own
// offset: of a minute the clocks repeat, the occurrence `local` shows.
int64_t UtcSecondsOf(const LocalTime& local);

// "Wed, in 2 days 3h 5min" from `start_seconds` (as systemd-analyze calendar
// says it), or "Wed, 2 days 3h 5min after --from" when the start was given
// rather than now.
std::string WhenFrom(const LocalTime& local, int64_t start_seconds,
                     bool from_now);

// The most minutes one `next` lists: more is a mistake, not a question.
constexpr int kMaxNextCount = 10000;

struct NextOptions {
  std::string from;                     // empty: now
  int count = 5;                        // 1..kMaxNextCount
  std::vector<std::string> spec_words;  // one SPEC, when used right
};

// Prints each due minute with how far off it is; 1 when fewer than
// `count` were found within the horizon.
int RunNext(const NextOptions& options, Context& context);

Command NextCommand();

}  // namespace sh::inspect

#endif  // TOOLS_NEXT_H_
