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
// only when it is a regular file; -1 with errno otherwise.
int OpenLockFile(const std::string& path, bool create) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  if (create) flags |= O_CREAT;
  int fd;
  do {
    fd = open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  int saved = 0;
  if (fstat(fd, &st) != 0) {
    saved = errno;
  } else if (!S_ISREG(st.st_mode)) {
    saved = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (saved != 0) {
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

InstanceLockRecord ParseRecord(int fd) {
  char buffer[kMaxRecordBytes + 1];
  ssize_t n;
  do {
    n = pread(fd, buffer, kMaxRecordBytes, 0);
  } while (n < 0 && errno == EINTR);
  InstanceLockRecord record;
  if (n <= 0) return record;
  buffer[n] = '\0';
  long pid = 0;
  long long minute = 0;
  int fields = sscanf(buffer, "%ld\n%lld", &pid, &minute);
  if (fields >= 1 && pid > 0) record.pid = pid;
  if (fields == 2) record.last_judged_minute = minute;
  return record;
}

// Writes "<pid>\n[<minute>\n]" over the whole file. A few bytes at offset
// 0 in one write; the truncate drops whatever a longer record left.
bool WriteRecord(int fd, std::optional<int64_t> minute, std::string* error) {
  std::string text = std::to_string(getpid()) + "\n";
  if (minute) text += std::to_string(*minute) + "\n";
  ssize_t n;
  do {
    n = pwrite(fd, text.data(), text.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(text.size()) ||
      ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
    if (error != nullptr) *error = ErrnoText(n < 0 ? errno : EIO);
    return false;
  }
  return true;
}

}  // namespace

std::string InstanceLockPath(const std::string& runtime_folder,
                             const std::string& app_id,
                             const std::string& support_folder) {
  // The runtime folder is shared by every edition's helper; the support
  // folder is already the edition's own.
  if (!runtime_folder.empty() && runtime_folder[0] == '/' && !app_id.empty()) {
    return runtime_folder + "/ScheduleHelper-" + app_id + ".lock";
  }
  if (!support_folder.empty() && support_folder[0] == '/') {
    return support_folder + "/" + kInstanceLockFileName;
  }
  return "";
}

Result<InstanceLockRecord> ReadInstanceLock(const std::string& path,
                                            bool* held) {
  if (held != nullptr) *held = false;
  int fd = OpenLockFile(path, /*create=*/false);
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
  int fd = OpenLockFile(path_, /*create=*/true);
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
  last_judged_minute_ = ParseRecord(fd_).last_judged_minute;
  // Say who holds it at once, so a second helper can name us.
  WriteRecord(fd_, last_judged_minute_, nullptr);
  return true;
}

std::optional<int64_t> InstanceLock::LastJudgedMinute() const {
  return last_judged_minute_;
}

bool InstanceLock::RecordJudgedMinute(int64_t minute, std::string* error) {
  if (fd_ < 0) {
    if (error != nullptr) *error = "the lock is not held";
    return false;
  }
  last_judged_minute_ = minute;
  return WriteRecord(fd_, minute, error);
}

}  // namespace sh
