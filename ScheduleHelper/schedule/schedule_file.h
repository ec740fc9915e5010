// Loading schedule.plist: the file's own rules (kind, size, owner, mode),
// then the reader, through the cache of the last pass when there is one.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/result.h"
#include "schedule/schedule.h"
#include "schedule/schedule_cache.h"
#include "schedule/schedule_code.h"
#include "schedule/schedule_reader.h"

namespace sh {

constexpr char kScheduleFileName[] = "schedule.plist";
// Far above any real schedule (see bench/README.md for sizes), and
// what the reader takes in its stride; a larger file is refused by its size
// before a byte of it is read.
constexpr uint64_t kMaxScheduleFileBytes = kMaxScheduleBytes;

// What a load found.
struct ScheduleLoad {
  enum class State : uint8_t {
    kSchedule,  // `schedule` holds it
    kMissing,   // nothing at the path: nothing is scheduled
    kRefused,   // `failure` says why there is no schedule
  };
  State state = State::kMissing;
  std::shared_ptr<const Schedule> schedule;
  ScheduleFailure failure;
  FileInfo info;  // of the file read, when one was

  std::string reason() const { return failure.Reason(); }
};

struct LoadOptions {
  ScheduleCache* cache = nullptr;  // not owned; kept between loads
  // Reads a file its owner or mode would have refused all the same (tools
  // that say so themselves, from `info`).
  bool untrusted_too = false;
  // When not null, receives the file's bytes (tools that look at them).
  std::string* bytes = nullptr;
  // Asked now and then while the bytes are read into a schedule: true ends
  // the read (kStopped, nothing kept). The helper asks whether it is being
  // stopped (see ReaderLimits::stop).
  std::function<bool()> stop = nullptr;
};

// Loads the schedule at `path` as the helper does: the file is read whole
// (with a schedule in the cache, first digested in pieces, and read whole
// only when it is not the bytes the kept schedule came from), refused when it
// is not a regular file (kNotRegularFile), is larger than kMaxScheduleFileBytes
// (kTooLarge), cannot be read (kUnreadable), may not be trusted (kUntrusted,
// see MayTrustSchedule), or holds no schedule (the reader's code), or kStopped
// when `stop` said so during the read. With a cache, bytes the last load read
// give the schedule kept; nothing is kept of a file that is gone or refused.
// Logs nothing: IsRefusal(failure.code) says whether the helper tells of a
// refusal.
ScheduleLoad LoadSchedule(Env* env, const std::string& path,
                          const LoadOptions& options = {});

// The schedule's path for a support folder.
std::string ScheduleFilePath(const std::string& folder);

// Whether a file or its absence may be told, failing with the code.
using ScheduleStatus = Result<void, ScheduleFailure>;

// Whether what `info` describes may be read as a schedule: not when it is
// no regular file (kNotRegularFile) or larger than `max_bytes` (kTooLarge).
// Nothing at the path is not refused: that is no schedule.
ScheduleStatus MayReadAsSchedule(const FileInfo& info, uint64_t max_bytes);

// Whether the helper may trust the schedule at `path`, read with `info`
// (else kUntrusted): it must be a file of the user's or root's that nobody
// else may write (an ACL counts), in folders from the home down that are
// the user's or root's and writable by nobody else, sticky ones aside
// (Env::MayTrustFile). With `cache`, an unchanged file found trustworthy
// before is not walked again.
ScheduleStatus MayTrustSchedule(Env* env, const std::string& path,
                                const FileInfo& info,
                                ScheduleCache* cache = nullptr);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_FILE_H_
