// Reading schedule.plist and the items the helper takes from it.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/plist.h"

namespace sh {

class Env;

constexpr char kScheduleFileName[] = "schedule.plist";
// Far above any real schedule (a thousand jobs take about 200 KiB); a larger
// file is refused by its size before a byte of it is read.
constexpr uint64_t kMaxScheduleFileBytes = 8ull << 20;

// Reads "<folder>/schedule.plist" (joined as text). Returns nullptr when the
// file is missing, unreadable, not a property list or its root is not a
// dictionary; that is silent. A file refused by a rule of ours is refused
// with one line "error in schedule file "<path>": <reason>": one that may
// not be trusted (owned by another user, or writable by others), one that
// is not a regular file (a folder, FIFO, socket or device), or one larger
// than kMaxScheduleFileBytes.
std::unique_ptr<Plist> LoadScheduleFile(Env* env, const std::string& folder);

// The schedule's path for a support folder.
std::string ScheduleFilePath(const std::string& folder);

// Why what `info` describes is refused before it is read (not a regular
// file, or larger than `max_bytes`), or nullopt when it is not; nothing at
// the path is not refused: that is no schedule.
std::optional<std::string> RefusedScheduleReason(const FileInfo& info,
                                                 uint64_t max_bytes);

// Why a readable file may not be trusted, or nullopt when it may.
std::optional<std::string> UntrustedScheduleReason(uint32_t file_uid,
                                                   uint32_t file_mode,
                                                   uint32_t process_uid);

// The job's `time` when the entry is a dictionary and `time` a string;
// nullopt (never due) otherwise.
std::optional<std::string_view> JobTimeSpec(PlistNode job);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_
