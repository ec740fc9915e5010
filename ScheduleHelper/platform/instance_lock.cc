#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/error_text.h"

namespace sh {
namespace {

// Ample for two decimal numbers; a larger file was not written by a helper.
constexpr size_t kMaxRecordBytes = 128;

// Opens the lock file without following a link or waiting on a FIFO, and
// only when it is a regular file (what it is then in `st`, may be null); -1
// with errno otherwise.
int OpenLockFile(const std::string& path, bool create, struct stat* st) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  if (create) flags |= O_CREAT;
  int fd;
  do {
    fd = open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat own;
  if (st == nullptr) st = &own;
  int saved = 0;
  if (fstat(fd, st) != 0) {
    saved = errno;
  } else if (!S_ISREG(st->st_mode)) {
    saved = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
  }
  if (saved != 0) {
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Reads an unsigned decimal number ending in '\n' at `*p`, with an optional
// '-' when `sign`; moves `*p` past the newline.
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
  if (q == digits || q == end || *q != '\n') return false;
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

// Writes "<pid>\n[<minute>\n]" over the whole file, whose size is
// `*file_size` (updated). A few bytes at offset 0 in one write; only a
// record shorter than the file costs a truncate, and minutes keep their
// width for centuries, so a pass makes one call.
bool WriteRecord(int fd, long pid, std::optional<int64_t> minute,
                 uint64_t* file_size, std::string* error) {
  char text[64];
  const int length = minute ? snprintf(text, sizeof text, "%ld\n%lld\n", pid,
                                       static_cast<long long>(*minute))
                            : snprintf(text, sizeof text, "%ld\n", pid);
  const size_t size = static_cast<size_t>(length);
  ssize_t n;
  do {
    n = pwrite(fd, text, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(size) && *file_size > size &&
      ftruncate(fd, static_cast<off_t>(size)) != 0) {
    n = -1;
  }
  if (n != static_cast<ssize_t>(size)) {
    SetError(error, ErrnoText(n < 0 ? errno : EIO));
    *file_size = UINT64_MAX;  // unknown now: the next record truncates
    return false;
  }
  *file_size = size;
  return true;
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
  int fd = OpenLockFile(path, /*create=*/false, nullptr);
  if (fd < 0) return Failure{ErrnoText(errno)};
  if (held != nullptr && flock(fd, LOCK_SH | LOCK_NB) != 0) {
    *held = errno == EWOULDBLOCK;
  }
  InstanceLockRecord record = ParseRecord(fd);
  close(fd);  // also drops the shared lock, if it was granted
  return record;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

Result<bool> InstanceLock::TryAcquire(long* holder_pid) {
  if (holder_pid != nullptr) *holder_pid = 0;
  if (fd_ >= 0) return true;
  if (path_.empty()) return Failure{"no folder for the lock file"};
  struct stat st;
  int fd = OpenLockFile(path_, /*create=*/true, &st);
  if (fd < 0) return Failure{ErrnoText(errno)};
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int saved = errno;
    if (saved == EWOULDBLOCK && holder_pid != nullptr) {
      *holder_pid = ParseRecord(fd).pid;
    }
    close(fd);
    if (saved != EWOULDBLOCK) return Failure{ErrnoText(saved)};
    return false;
  }
  fd_ = fd;
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  file_size_ = static_cast<uint64_t>(st.st_size);
  // Asked once: the helper never forks a copy of itself that goes on
  // holding the lock.
  pid_ = getpid();
  const InstanceLockRecord record = ParseRecord(fd_);
  last_judged_minute_ = record.last_judged_minute;
  record_malformed_ = record.malformed;
  // Say who holds it at once, so a second helper can name us.
  WriteRecord(fd_, pid_, last_judged_minute_, &file_size_, nullptr);
  return true;
}

bool InstanceLock::StillAtPath() {
  if (fd_ < 0) return false;
  // The file held is the one opened: its identity was taken then.
  struct stat named;
  if (lstat(path_.c_str(), &named) == 0 &&
      static_cast<uint64_t>(named.st_dev) == device_ &&
      static_cast<uint64_t>(named.st_ino) == inode_) {
    return true;
  }
  close(fd_);
  fd_ = -1;
  return false;
}

std::optional<int64_t> InstanceLock::LastJudgedMinute() const {
  return last_judged_minute_;
}

bool InstanceLock::RecordJudgedMinute(int64_t minute, std::string* error) {
  if (fd_ < 0) {
    SetError(error, "the lock is not held");
    return false;
  }
  last_judged_minute_ = minute;
  return WriteRecord(fd_, pid_, minute, &file_size_, error);
}

}  // namespace sh
