// Reading schedule.plist and the items the helper takes from it.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/plist.h"

namespace sh {

class Env;

constexpr char kScheduleFileName[] = "schedule.plist";
// Far above any real schedule; a larger file is not read at all.
constexpr uint64_t kMaxScheduleFileBytes = 64ull << 20;

// Reads "<folder>/schedule.plist" (joined as text). Returns nullptr when the
// file is missing, unreadable, not a property list or its root is not a
// dictionary. A file that exists but may not be trusted (owned by another
// user, or writable by others) is refused with one line
// "error in schedule file <path>: <reason>". Nothing else is logged.
std::unique_ptr<Plist> LoadScheduleFile(Env* env, const std::string& folder);

// The schedule's path for a support folder.
std::string ScheduleFilePath(const std::string& folder);

// Why a readable file may not be trusted, or nullopt when it may.
std::optional<std::string> UntrustedScheduleReason(uint32_t file_uid,
                                                   uint32_t file_mode,
                                                   uint32_t process_uid);

// The job's `time` when the entry is a dictionary and `time` a string;
// nullopt (never due) otherwise.
std::optional<std::string_view> JobTimeSpec(PlistNode job);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_
