#include "platform/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/error_text.h"

namespace sh {
namespace {

// Ample for two decimal numbers; a larger file was not written by a helper.
constexpr size_t kMaxRecordBytes = 128;
static_assert(kInstanceLockRecordBytes <= kMaxRecordBytes);

// "a folder", "a FIFO"... for what is not a regular file.
std::string KindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return "a folder";
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
    case S_IFBLK:
      return "a device";
    case S_IFLNK:
      return "a symbolic link";
  }
  return "of an unknown kind";
}

bool SameFile(const struct stat& st, uint64_t device, uint64_t inode) {
  return static_cast<uint64_t>(st.st_dev) == device &&
         static_cast<uint64_t>(st.st_ino) == inode;
}

int OpenFolder(const std::string& folder) {
  int fd;
  do {
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int Flock(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Opens the record `name` in `folder_fd` for reading, without following a
// link or waiting on a FIFO; -1 with `error` unless it is a regular file.
int OpenRecordToRead(int folder_fd, const char* name, std::string* error) {
  int fd;
  do {
    fd = openat(folder_fd, name,
                O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetError(error, ErrnoText(errno));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetError(error, ErrnoText(errno));
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, "not a regular file but " + KindOf(st.st_mode));
    close(fd);
    return -1;
  }
  return fd;
}

// Reads an unsigned decimal number ending in '\n' at `*p`, with an optional
// '-' when `sign`; spaces (the record's padding) may come before the
// newline. Moves `*p` past the newline.
bool ReadNumberLine(const char** p, const char* end, bool sign,
                    long long* value) {
  const char* q = *p;
  bool negative = false;
  if (sign && q < end && *q == '-') {
    negative = true;
    ++q;
  }
  const char* digits = q;
  unsigned long long n = 0;
  while (q < end && *q >= '0' && *q <= '9') {
    if (q - digits >= 18) return false;  // beyond any minute or pid
    n = n * 10 + static_cast<unsigned>(*q - '0');
    ++q;
  }
  if (q == digits) return false;
  while (q < end && *q == ' ') ++q;
  if (q == end || *q != '\n') return false;
  *value = negative ? -static_cast<long long>(n) : static_cast<long long>(n);
  *p = q + 1;
  return true;
}

InstanceLockRecord ParseRecord(int fd) {
  char buffer[kMaxRecordBytes + 1];
  ssize_t n;
  do {
    n = pread(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  InstanceLockRecord record;
  if (n <= 0) return record;  // a new file, or unreadable: nothing recorded
  const char* p = buffer;
  const char* end = buffer + n;
  long long pid = 0;
  long long minute = 0;
  bool has_minute = false;
  bool fine = n <= static_cast<ssize_t>(kMaxRecordBytes) &&
              ReadNumberLine(&p, end, /*sign=*/false, &pid) && pid > 0;
  if (fine && p != end) {
    has_minute = ReadNumberLine(&p, end, /*sign=*/true, &minute);
    fine = has_minute && p == end;
  }
  if (!fine) {
    record.malformed = true;
    return record;
  }
  record.pid = static_cast<long>(pid);
  if (has_minute) record.last_judged_minute = minute;
  return record;
}

// The record of `name` in `folder_fd`; none when it cannot be read.
InstanceLockRecord ReadRecordAt(int folder_fd, const char* name) {
  const int fd = OpenRecordToRead(folder_fd, name, nullptr);
  if (fd < 0) return InstanceLockRecord();
  InstanceLockRecord record = ParseRecord(fd);
  close(fd);
  return record;
}

std::optional<int64_t> Later(std::optional<int64_t> a,
                             std::optional<int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// Of two records of one writer, the one it wrote last: the later minute,
// unless the other lies more than 3 hours before it (the writer took its
// clock as reset and judged from there, as the minute rules have it). An
// older copy of its own record put back is no word of the writer's.
std::optional<int64_t> Newest(std::optional<int64_t> seen,
                              std::optional<int64_t> now) {
  constexpr int64_t kResetMinutes = 3 * 60;
  if (!seen || !now) return now ? now : seen;
  if (*now >= *seen || *seen - *now > kResetMinutes) return now;
  return seen;
}

}  // namespace

long OwnProcessId() { return static_cast<long>(getpid()); }

std::string InstanceLockPath(const std::string& support_folder) {
  if (support_folder.empty() || support_folder[0] != '/') return "";
  return support_folder + "/" + kInstanceLockFileName;
}

Result<InstanceLockRecord> ReadInstanceLock(const std::string& path,
                                            bool* held) {
  if (held != nullptr) *held = false;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Failure{"no folder for the lock"};
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  const int folder_fd = OpenFolder(folder);
  if (folder_fd < 0) return Failure{ErrnoText(errno)};
  if (held != nullptr && Flock(folder_fd, LOCK_SH | LOCK_NB) != 0) {
    *held = errno == EWOULDBLOCK;
  }
  std::string error;
  const int fd = OpenRecordToRead(folder_fd, path.c_str() + slash + 1, &error);
  close(folder_fd);  // also drops the shared lock, if it was granted
  if (fd < 0) return Failure{error};
  InstanceLockRecord record = ParseRecord(fd);
  close(fd);
  return record;
}

InstanceLock::InstanceLock(std::string path) : path_(std::move(path)) {
  const size_t slash = path_.rfind('/');
  if (slash != std::string::npos && slash + 1 < path_.size()) {
    folder_ = slash == 0 ? "/" : path_.substr(0, slash);
    name_ = path_.substr(slash + 1);
  }
}

InstanceLock::~InstanceLock() { CloseFolder(); }

void InstanceLock::CloseFolder() {
  if (record_fd_ >= 0) close(record_fd_);
  record_fd_ = -1;
  if (folder_fd_ >= 0) close(folder_fd_);  // lets go of the flock
  folder_fd_ = -1;
  held_ = false;
}

Result<bool> InstanceLock::TryAcquire(long* holder_pid) {
  if (holder_pid != nullptr) *holder_pid = 0;
  if (held_) return true;
  if (folder_.empty()) {
    return Failure{"no folder for the lock file", FailureCode::kNotFound};
  }
  // A folder removed or replaced while this object waited on it is let go
  // once its holder has gone, and the one at the path now is tried.
  for (int tries = 0; tries < 3 && !held_; ++tries) {
    if (folder_fd_ < 0) {
      folder_fd_ = OpenFolder(folder_);
      struct stat st;
      if (folder_fd_ < 0 || fstat(folder_fd_, &st) != 0) {
        const int saved = errno;
        CloseFolder();
        return Failure{ErrnoText(saved), saved == ENOENT || saved == ENOTDIR
                                             ? FailureCode::kNotFound
                                             : FailureCode::kIOError};
      }
      folder_device_ = static_cast<uint64_t>(st.st_dev);
      folder_inode_ = static_cast<uint64_t>(st.st_ino);
    }
    if (Flock(folder_fd_, LOCK_EX | LOCK_NB) != 0) {
      const int saved = errno;
      if (saved != EWOULDBLOCK) {
        CloseFolder();
        return Failure{ErrnoText(saved), FailureCode::kFailed};
      }
      // Read once a try: the pid to name, and how far the holder judged,
      // in case its record does not outlive it.
      // A copy put in its place names a writer long gone, and does not
      // count.
      const InstanceLockRecord record = ReadRecordAt(folder_fd_, name_.c_str());
      if (holder_pid != nullptr) *holder_pid = record.pid;
      if (record.pid > 0 &&
          (kill(static_cast<pid_t>(record.pid), 0) == 0 || errno == EPERM)) {
        seen_minute_ = record.pid == seen_pid_
                           ? Newest(seen_minute_, record.last_judged_minute)
                           : record.last_judged_minute;
        seen_pid_ = record.pid;
      }
      return false;
    }
    struct stat now;
    if (stat(folder_.c_str(), &now) == 0 &&
        SameFile(now, folder_device_, folder_inode_)) {
      held_ = true;
    } else {
      CloseFolder();
    }
  }
  if (!held_) {
    return Failure{"the folder was replaced while it was locked",
                   FailureCode::kIOError};
  }
  // Asked once: the helper never forks a copy of itself that goes on
  // holding the lock.
  pid_ = getpid();
  // The holder's own last record is the latest word; one it did not write
  // (lost, or a copy put in its place) knows less than what was seen.
  const InstanceLockRecord record = ReadRecordAt(folder_fd_, name_.c_str());
  last_judged_minute_ = seen_pid_ != 0 && record.pid == seen_pid_
                            ? Newest(seen_minute_, record.last_judged_minute)
                            : Later(record.last_judged_minute, seen_minute_);
  record_malformed_ = record.malformed;
  seen_minute_.reset();
  seen_pid_ = 0;
  // Say who holds it at once, so a waiting helper can name us; a failure
  // shows at the next record.
  if (OpenRecord(nullptr)) WriteRecord(last_judged_minute_, nullptr);
  return true;
}

bool InstanceLock::StillAtPath() {
  if (!held_) return false;
  struct stat named;
  return stat(folder_.c_str(), &named) == 0 &&
         SameFile(named, folder_device_, folder_inode_);
}

std::optional<int64_t> InstanceLock::LastJudgedMinute() const {
  return held_ ? last_judged_minute_ : std::nullopt;
}

std::string InstanceLock::TakeReplacedNote() {
  std::string note;
  note.swap(replaced_note_);
  return note;
}

bool InstanceLock::OpenRecord(std::string* error, bool* fresh) {
  if (fresh != nullptr) *fresh = false;
  struct stat st;
  if (record_fd_ >= 0) {
    // One call a pass: the file held is still the one at the path.
    if (fstatat(folder_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(st, record_device_, record_inode_)) {
      return true;
    }
    close(record_fd_);
    record_fd_ = -1;
  }
  if (fresh != nullptr) *fresh = true;
  int fd;
  do {
    fd = openat(
        folder_fd_, name_.c_str(),
        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
        0600);
  } while (fd < 0 && errno == EINTR);
  std::string unfit;
  if (fd < 0) {
    unfit = ErrnoText(errno);
  } else if (fstat(fd, &st) != 0) {
    unfit = ErrnoText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    unfit = "not a regular file but " + KindOf(st.st_mode);
  } else if (st.st_uid != geteuid()) {
    // Another user could write a record that silences every job.
    unfit = "it belongs to user " + std::to_string(st.st_uid);
  }
  if (unfit.empty()) {
    record_fd_ = fd;
    record_device_ = static_cast<uint64_t>(st.st_dev);
    record_inode_ = static_cast<uint64_t>(st.st_ino);
    // Longer than a record: the next record cuts it.
    if (static_cast<uint64_t>(st.st_size) > kInstanceLockRecordBytes &&
        ftruncate(fd, kInstanceLockRecordBytes) != 0) {
      SetError(error, ErrnoText(errno));
      return false;
    }
    return true;
  }
  if (fd >= 0) close(fd);
  // The name is the helper's own, in its own folder: whatever sits there
  // and cannot hold a record goes, and a new file takes its place.
  int flags = 0;
  if (fstatat(folder_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode)) {
    flags = AT_REMOVEDIR;
  }
  if (unlinkat(folder_fd_, name_.c_str(), flags) != 0 && errno != ENOENT) {
    SetError(error, unfit + "; it cannot be replaced: " + ErrnoText(errno));
    return false;
  }
  do {
    fd = openat(folder_fd_, name_.c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 || fstat(fd, &st) != 0) {
    SetError(error, unfit + "; it cannot be replaced: " + ErrnoText(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  record_fd_ = fd;
  record_device_ = static_cast<uint64_t>(st.st_dev);
  record_inode_ = static_cast<uint64_t>(st.st_ino);
  replaced_note_ = unfit;
  return true;
}

// Writes the whole record, "<pid>\n<minute>\n" (or "<pid>\n"), its last
// line padded with spaces to kInstanceLockRecordBytes: one write at offset
// 0, into the bytes the file has held since its first record.
bool InstanceLock::WriteRecord(std::optional<int64_t> minute,
                               std::string* error) {
  char text[kInstanceLockRecordBytes + 1];
  const int length = minute ? snprintf(text, sizeof text, "%ld\n%lld", pid_,
                                       static_cast<long long>(*minute))
                            : snprintf(text, sizeof text, "%ld", pid_);
  size_t used = static_cast<size_t>(std::max(length, 0));
  if (used > kInstanceLockRecordBytes - 1) used = kInstanceLockRecordBytes - 1;
  memset(text + used, ' ', kInstanceLockRecordBytes - 1 - used);
  text[kInstanceLockRecordBytes - 1] = '\n';
  ssize_t n;
  do {
    n = pwrite(record_fd_, text, kInstanceLockRecordBytes, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(kInstanceLockRecordBytes)) {
    SetError(error, ErrnoText(n < 0 ? errno : ENOSPC));
    return false;
  }
  return true;
}

bool InstanceLock::KeepRecord(std::string* error) {
  if (!held_) {
    SetError(error, "the lock is not held");
    return false;
  }
  bool fresh = false;
  if (!OpenRecord(error, &fresh)) return false;
  return !fresh || WriteRecord(last_judged_minute_, error);
}

bool InstanceLock::RecordJudgedMinute(int64_t minute, std::string* error) {
  if (!held_) {
    SetError(error, "the lock is not held");
    return false;
  }
  last_judged_minute_ = minute;
  return OpenRecord(error) && WriteRecord(minute, error);
}

}  // namespace sh
