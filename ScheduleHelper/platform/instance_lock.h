// One helper per user and edition: an advisory lock on the support folder
// itself, and beside the schedule a small file that records the last minute
// a helper judged, so that no minute is judged twice, not even across a
// restart or by a second helper. Nothing done to the files inside the folder
// (removed, replaced, made a folder, a link, a FIFO, read-only or another
// user's) can take the lock away from its holder.
#ifndef SCHEDULEHELPER_PLATFORM_INSTANCE_LOCK_H_
#define SCHEDULEHELPER_PLATFORM_INSTANCE_LOCK_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"

namespace sh {

constexpr char kInstanceLockFileName[] = "ScheduleHelper.lock";
// The record's size, fixed when the file is made, so that each later record
// is written into space the file already holds (a full disk cannot stop it).
constexpr size_t kInstanceLockRecordBytes = 64;

// Where the record lives: beside the schedule it guards, as
// "<support_folder>/ScheduleHelper.lock", whatever the environment, so every
// helper that reads one schedule contends for one lock (on the folder); ""
// when `support_folder` is not an absolute path.
std::string InstanceLockPath(const std::string& support_folder);

// The pid this process records as a lock's holder; records written beside
// the lock name their writer by it.
long OwnProcessId();

// What the holder wrote into the record file: its pid and the last minute it
// judged, in minutes since the Unix epoch (UTC). Either may be missing (an
// empty file is no record). Text that does not read as "<pid>\n" or
// "<pid>\n<minute>\n" (each line may end in spaces, the record's padding) is
// no record either, and is `malformed`.
struct InstanceLockRecord {
  long pid = 0;
  std::optional<int64_t> last_judged_minute;
  bool malformed = false;
};

// Reads the record at `path` without taking the lock; fails when the file
// cannot be read as one (there is none, most often). `held` (may be null)
// tells whether some process holds the lock on the folder that holds `path`
// right now, whatever became of the record file.
Result<InstanceLockRecord> ReadInstanceLock(const std::string& path,
                                            bool* held);

// The lock as its holder (or a helper waiting for it) sees it. Released
// when destroyed (or when the process ends, whatever the way).
class InstanceLock {
 public:
  // `path` is the record file (see InstanceLockPath); the lock is taken on
  // the folder that holds it.
  explicit InstanceLock(std::string path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  const std::string& path() const { return path_; }
  bool held() const { return held_; }

  // Takes the lock without waiting. True when this object holds it (now or
  // already). False when another process holds it: `holder_pid` (may be
  // null) gets the pid its record names, 0 when unknown. Fails when the
  // folder cannot be locked: kNotFound when there is none (and so no
  // schedule either), kFailed when its file system has no such lock,
  // kIOError when it is there but cannot be opened now. While it
  // waits, this object keeps the folder it waits on open, so that a folder
  // removed or replaced meanwhile does not hand it a lock of its own while
  // the holder of the old one lives; and it remembers the last record of a
  // live writer (the holder's), which it takes over with when the holder's
  // own record did not outlive it.
  Result<bool> TryAcquire(long* holder_pid);

  // The last judged minute known when the lock was taken: the later of the
  // record's and the one seen while waiting (the holder's own record going
  // back more than 3 hours is its reset clock, and is followed); nullopt
  // when none is, or the lock is not held.
  std::optional<int64_t> LastJudgedMinute() const;
  // True when the record file had a record that did not read (see
  // InstanceLockRecord) when the lock was taken.
  bool RecordMalformed() const { return record_malformed_; }

  // True while the folder locked is still the one at its path (same device
  // and inode). Otherwise (removed, replaced, or never held) lets go of it,
  // so that TryAcquire takes whatever is at the path now.
  bool StillAtPath();

  // Records `minute` as judged, with this process's pid, in place: into the
  // record file held, or, when that was removed or replaced, whatever is at
  // the path now, made anew when it cannot hold a record (see
  // TakeReplacedNote). False with `error` when it cannot be written (or the
  // lock is not held).
  bool RecordJudgedMinute(int64_t minute, std::string* error);

  // For a pass that judges no minute: when the record file held was removed
  // or replaced, writes the last judged minute into whatever is at the path
  // now (as RecordJudgedMinute does); otherwise does nothing.
  bool KeepRecord(std::string* error);

  // Why the thing at the record's path was replaced by a new record file
  // since the last call ("Is a directory", "not a regular file but a
  // FIFO"...); empty when it was not.
  std::string TakeReplacedNote();

 private:
  // Makes sure `record_fd_` is the record file at the path, fit to hold a
  // record (opened or made anew). False with `error` otherwise.
  bool OpenRecord(std::string* error, bool* fresh = nullptr);
  bool WriteRecord(std::optional<int64_t> minute, std::string* error);
  void CloseFolder();

  std::string path_;
  std::string folder_;  // what holds the record, and is locked
  std::string name_;    // the record's name in it
  int folder_fd_ = -1;  // owned; open while held, or waiting on it
  bool held_ = false;   // the flock on folder_fd_ is ours
  uint64_t folder_device_ = 0, folder_inode_ = 0;
  int record_fd_ = -1;  // owned; the record file, while held
  uint64_t record_device_ = 0, record_inode_ = 0;
  long pid_ = 0;
  std::optional<int64_t> last_judged_minute_;
  // While waiting: the last record of a live writer (the holder's).
  long seen_pid_ = 0;
  std::optional<int64_t> seen_minute_;
  bool record_malformed_ = false;
  std::string replaced_note_;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_INSTANCE_LOCK_H_
