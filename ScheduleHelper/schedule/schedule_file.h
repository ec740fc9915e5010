// Reading schedule.plist and the items the helper takes from it.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "schedule/schedule_cache.h"
#include "schedule/schedule_reader.h"

namespace sh {

class Env;

constexpr char kScheduleFileName[] = "schedule.plist";
// Far above any real schedule (see bench/README.md for sizes), and
// what the reader takes in its stride; a larger file is refused by its size
// before a byte of it is read.
constexpr uint64_t kMaxScheduleFileBytes = kMaxScheduleBytes;

// Reads "<folder>/schedule.plist" (joined as text). Returns nullopt when the
// file is missing, unreadable, not a property list or its root is not a
// dictionary; that is silent. A file refused by a rule of ours gives one
// line "error in schedule file "<path>": <reason>": one that may not be
// trusted (owned by another user, or writable by others), one that is not a
// regular file (a folder, FIFO, socket or device), one larger than
// kMaxScheduleFileBytes, or one beyond a limit of the reader.
// With a `cache` (not owned), the bytes read are given to it instead of
// the reader (see ScheduleCache); it is cleared when nothing can be read.
std::optional<Schedule> LoadScheduleFile(Env* env, const std::string& folder,
                                         ScheduleCache* cache = nullptr);

// The tables `cache` keeps, when "<folder>/schedule.plist" still holds the
// bytes they were read from and may still be trusted; found by reading the
// file in pieces, so it is never held whole. Null when nothing is kept, or
// the file changed or cannot be read or trusted: then LoadScheduleFile says
// what there is (and logs what it refuses). Valid as TablesFor says.
const Schedule* UnchangedScheduleTables(Env* env, const std::string& folder,
                                        const ScheduleCache& cache);

// The schedule's path for a support folder.
std::string ScheduleFilePath(const std::string& folder);

// Whether what `info` describes may be read as a schedule. False, with the
// reason in `error` (may be null), when it is not a regular file or is
// larger than `max_bytes`. Nothing at the path is not refused: that is no
// schedule, and silent.
bool MayReadScheduleFile(const FileInfo& info, uint64_t max_bytes,
                         std::string* error);

// Whether a readable file may be trusted by user `process_uid`: it must be
// that user's and not writable by others. False, with the reason in `error`
// (may be null), when not.
bool MayTrustScheduleFile(uint32_t file_uid, uint32_t file_mode,
                          uint32_t process_uid, std::string* error);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_
