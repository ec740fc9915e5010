// The helper's own start and stop: the lines it logs for them, and the
// last of each kept beside the lock (ScheduleHelper.life), so that
// `schedule-inspect status` can say what the helper did when it last
// started and stopped without a journal to search.
#ifndef SCHEDULEHELPER_HELPER_LIFE_H_
#define SCHEDULEHELPER_HELPER_LIFE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time_settings.h"
#include "schedule/schedule_file.h"

namespace sh {

constexpr char kLifeRecordName[] = "ScheduleHelper.life";

// <support_folder>/ScheduleHelper.life
std::string LifeRecordPath(const std::string& support_folder);

struct LifeEvent {
  int64_t micros = 0;  // wall clock, since the Unix epoch
  std::string line;    // as logged
};

// The last start of the helper that held the lock, and its stop when it
// logged one (none: it runs, or it ended without one).
struct LifeRecord {
  std::optional<LifeEvent> start;
  std::optional<LifeEvent> stop;
};

// "start <micros> <line>\n" and "stop <micros> <line>\n"; lines as logged
// hold no line end.
std::string FormatLifeRecord(const LifeRecord& record);
// What of `text` reads as such lines; the rest is passed over.
LifeRecord ParseLifeRecord(std::string_view text);

// "ScheduleHelper <version> started (pid N): support folder <path>, zone
// <name> (<source>), LC_TIME <locale> (<variable>), schedule: <verdict>".
// `load` is the first reading of the schedule; null when there is no
// support folder to read it in.
std::string StartLine(std::string_view version, long pid,
                      const std::string& support_folder,
                      const TimeSettings& settings, const ScheduleLoad* load);

// "ScheduleHelper (pid N) stopping on SIGTERM: 2 jobs left running:
// <key>, <key>": `running` are the keys of the jobs started and not seen
// to end, in the order they started; the first kStopKeys are named.
// `signal` 0: a stop asked for otherwise.
inline constexpr size_t kStopKeys = 5;
std::string StopLine(long pid, int signal,
                     const std::vector<std::string>& running);

}  // namespace sh

#endif  // SCHEDULEHELPER_HELPER_LIFE_H_
