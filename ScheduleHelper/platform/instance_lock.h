// One helper per user and edition: an advisory lock on a small file that
// also records the last minute a helper judged, so that no minute is judged
// twice, not even across a restart or by a second helper.
#ifndef SCHEDULEHELPER_PLATFORM_INSTANCE_LOCK_H_
#define SCHEDULEHELPER_PLATFORM_INSTANCE_LOCK_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"

namespace sh {

constexpr char kInstanceLockFileName[] = "ScheduleHelper.lock";

// Where the lock lives: beside the schedule it guards, as
// "<support_folder>/ScheduleHelper.lock", whatever the environment, so every
// helper that reads one schedule contends for one lock; "" when
// `support_folder` is not an absolute path.
std::string InstanceLockPath(const std::string& support_folder);

// The pid this process records as a lock's holder; records written beside
// the lock name their writer by it.
long OwnProcessId();

// What the holder wrote into the lock file: its pid and the last minute it
// judged, in minutes since the Unix epoch (UTC). Either may be missing (an
// empty file is no record). Text that does not read as "<pid>\n" or
// "<pid>\n<minute>\n" is no record either, and is `malformed`.
struct InstanceLockRecord {
  long pid = 0;
  std::optional<int64_t> last_judged_minute;
  bool malformed = false;
};

// Reads the record of the file at `path` without taking the lock; fails
// when the file cannot be opened (there is none, most often). `held` (may be
// null) tells whether some process holds the lock right now.
Result<InstanceLockRecord> ReadInstanceLock(const std::string& path,
                                            bool* held);

// The lock as its holder sees it. Released when destroyed (or when the
// process ends, whatever the way).
class InstanceLock {
 public:
  explicit InstanceLock(std::string path) : path_(std::move(path)) {}
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  const std::string& path() const { return path_; }
  bool held() const { return fd_ >= 0; }

  // Takes the lock without waiting. True when this object holds it (now or
  // already). False when another process holds it: `holder_pid` (may be
  // null) gets the pid it wrote, 0 when unknown. Fails when the file cannot
  // be used as a lock at all (then nobody can tell whether another helper
  // runs).
  Result<bool> TryAcquire(long* holder_pid);

  // The last judged minute on record (ours or a predecessor's); nullopt when
  // none is, or the lock is not held.
  std::optional<int64_t> LastJudgedMinute() const;
  // True when the file held had a record that did not read (see
  // InstanceLockRecord) when it was taken.
  bool RecordMalformed() const { return record_malformed_; }

  // True while the file held is still the one at the path (same device and
  // inode). Otherwise (removed, replaced, or never held) lets go of it, so
  // that TryAcquire takes whatever is at the path now.
  bool StillAtPath();

  // Records `minute` as judged, with this process's pid. False with `error`
  // when it cannot be written (or the lock is not held).
  bool RecordJudgedMinute(int64_t minute, std::string* error);

 private:
  std::string path_;
  int fd_ = -1;  // owned; holds the flock while open
  // Of the file held, taken when it was opened: its identity, its size as
  // this process left it, and the pid written into it.
  uint64_t device_ = 0, inode_ = 0;
  uint64_t file_size_ = 0;
  long pid_ = 0;
  std::optional<int64_t> last_judged_minute_;
  bool record_malformed_ = false;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_INSTANCE_LOCK_H_
