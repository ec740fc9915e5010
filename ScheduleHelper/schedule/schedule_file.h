// Reading schedule.plist and the items the helper takes from it.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "schedule/schedule_reader.h"

namespace sh {

class Env;

constexpr char kScheduleFileName[] = "schedule.plist";
// A larger file is not read at all.
constexpr uint64_t kMaxScheduleFileBytes = kMaxScheduleBytes;

// Reads "<folder>/schedule.plist" (joined as text). Returns nullopt when the
// file is missing, unreadable, not a property list or its root is not a
// dictionary; nothing is logged then. A file that exists but is refused by a
// rule of the helper (owned by another user, writable by others, beyond a
// limit of the reader) gives one line
// "error in schedule file <path>: <reason>".
std::optional<Schedule> LoadScheduleFile(Env* env, const std::string& folder);

// The schedule's path for a support folder.
std::string ScheduleFilePath(const std::string& folder);

// Why a readable file may not be trusted, or nullopt when it may.
std::optional<std::string> UntrustedScheduleReason(uint32_t file_uid,
                                                   uint32_t file_mode,
                                                   uint32_t process_uid);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_
