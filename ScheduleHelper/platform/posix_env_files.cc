// PosixEnv's files: what is at a path, reads, folder listing, and new files
// that appear whole: the bytes go into a file no one can reach by name, and
// a link then names it at once.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/posix_env.h"

namespace sh {
namespace {

// A read buffer up to this size is kept whatever the next file's size.
constexpr size_t kKeptReadBufferBytes = 1 << 20;

// Writes all of `bytes` to `fd`; 0 or the errno that stopped it.
int WriteFully(int fd, std::string_view bytes) {
  // Past a file-size limit the kernel sends SIGXFSZ, which by default ends
  // the process. Held back in this thread, the write fails with EFBIG
  // instead; the signal is then taken off unseen.
  sigset_t file_size_signal;
  sigset_t previous_mask;
  sigemptyset(&file_size_signal);
  sigaddset(&file_size_signal, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &file_size_signal, &previous_mask);
  int failure = 0;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!sigismember(&previous_mask, SIGXFSZ)) {
    const struct timespec no_wait = {0, 0};
    while (sigtimedwait(&file_size_signal, nullptr, &no_wait) == SIGXFSZ) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  return failure;
}

// Removes `path` only while it still names the file `identity` describes,
// so that a name someone else has put there since is left alone.
void RemoveIfSame(const std::string& path, const struct stat& identity) {
  struct stat now;
  if (lstat(path.c_str(), &now) == 0 && now.st_dev == identity.st_dev &&
      now.st_ino == identity.st_ino) {
    unlink(path.c_str());
  }
}

class PosixPendingFile : public PendingFile {
 public:
  // Takes `fd` (-1 when the file has a temporary name instead).
  // `temporary_path` is empty for an unnamed file, else the name to remove
  // once the file is published or dropped.
  PosixPendingFile(int fd, const struct stat& identity,
                   std::string temporary_path)
      : fd_(fd),
        identity_(identity),
        temporary_path_(std::move(temporary_path)) {}
  ~PosixPendingFile() override {
    RemoveTemporaryName();
    if (fd_ >= 0) close(fd_);
  }
  PosixPendingFile(const PosixPendingFile&) = delete;
  PosixPendingFile& operator=(const PosixPendingFile&) = delete;

  Status Publish(const std::string& path) override {
    if (published_) return Failure{"the file has been published already"};
    // A new link never replaces a name and never follows a link at it.
    const int rc = temporary_path_.empty()
                       ? LinkUnnamed(path)
                       : link(temporary_path_.c_str(), path.c_str());
    if (rc != 0) {
      const int saved = errno;
      return Failure{ErrnoText(saved), saved == EEXIST ? FailureCode::kExists
                                                       : FailureCode::kIOError};
    }
    published_ = true;
    RemoveTemporaryName();
    return {};
  }

 private:
  int LinkUnnamed(const std::string& path) {
    // linkat(fd, "", AT_EMPTY_PATH) asks for CAP_DAC_READ_SEARCH; the
    // descriptor's entry in /proc lets any user name the file.
    char fd_path[32];
    snprintf(fd_path, sizeof(fd_path), "/proc/self/fd/%d", fd_);
    if (linkat(AT_FDCWD, fd_path, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      return 0;
    }
    const int saved = errno;
    // Without /proc, the capability may still be there.
    if (saved == ENOENT && access(fd_path, F_OK) != 0) {
      return linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
    }
    errno = saved;
    return -1;
  }

  void RemoveTemporaryName() {
    if (temporary_path_.empty()) return;
    RemoveIfSame(temporary_path_, identity_);
    temporary_path_.clear();
  }

  const int fd_;
  const struct stat identity_;
  std::string temporary_path_;
  bool published_ = false;
};

// Creates a file under a fresh name in `folder` that ends in ".part" (so
// never in ".cmd"), with the permission bits `mode` (the umask applies). A
// descriptor, or -errno; the name in `path`.
int OpenTemporaryFile(const std::string& folder, std::string* path,
                      mode_t mode = 0666) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8];
    if (getrandom(random, sizeof(random), 0) != sizeof(random)) {
      // Only a name clash is at stake: the clock and pid will do.
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^
                           (static_cast<uint64_t>(getpid()) << 32) ^ attempt;
      memcpy(random, &mix, sizeof(random));
    }
    char name[32];
    snprintf(name, sizeof(name),
             ".pending-%02x%02x%02x%02x%02x%02x%02x%02x.part", random[0],
             random[1], random[2], random[3], random[4], random[5], random[6],
             random[7]);
    *path = AppendPathComponent(folder, name);
    int fd;
    do {
      fd = open(path->c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

void FillInfo(const struct stat& st, FileInfo* info) {
  info->exists = true;
  info->is_folder = S_ISDIR(st.st_mode);
  info->uid = st.st_uid;
  info->mode = st.st_mode;
  info->size = static_cast<uint64_t>(st.st_size);
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  info->change_nanos =
      static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

}  // namespace

Status PosixEnv::ReadFolder(
    const std::string& path,
    const std::function<void(std::string_view)>& visit) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return Failure{ErrnoText(errno), FailureCode::kIOError};
  errno = 0;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(name);
    errno = 0;
  }
  const int saved = errno;
  closedir(dir);
  if (saved != 0) return Failure{ErrnoText(saved), FailureCode::kIOError};
  return {};
}

int PosixEnv::OpenUnnamedFile(const std::string& folder) {
  int fd;
  do {
    fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd >= 0 ? fd : -errno;
}

Result<std::unique_ptr<PendingFile>> PosixEnv::WritePendingFile(
    const std::string& folder, std::string_view bytes) {
  std::string temporary_path;
  int fd = OpenUnnamedFile(folder);
  if (fd == -EOPNOTSUPP || fd == -EISDIR || fd == -EINVAL) {
    // "folder/.." is the folder's real parent even when the folder is a
    // link, so the later link() stays on one file system; and the host,
    // watching the folder, never sees the temporary name.
    fd = OpenTemporaryFile(AppendPathComponent(folder, ".."), &temporary_path,
                           0600);
  }
  if (fd < 0) return Failure{ErrnoText(-fd), FailureCode::kIOError};
  struct stat identity = {};
  if (fstat(fd, &identity) != 0) {
    const int saved = errno;
    // Without its identity the temporary name could not be told apart from
    // another file put there, so it is removed at once.
    if (!temporary_path.empty()) unlink(temporary_path.c_str());
    close(fd);
    return Failure{ErrnoText(saved), FailureCode::kIOError};
  }
  // The owner's alone, and readable by the owner whatever the umask took.
  int failure = 0;
  if ((identity.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
    failure = errno;
  }
  if (failure == 0) failure = WriteFully(fd, bytes);
  // No fsync: readers must see the whole text, and the link that makes the
  // name comes after every byte is in the page cache. A file that has a
  // name can be closed now, which is when some file systems report a
  // failed write; an unnamed one lives only through its descriptor.
  if (!temporary_path.empty()) {
    if (close(fd) != 0 && errno != EINTR && failure == 0) failure = errno;
    fd = -1;
  }
  auto file = std::make_unique<PosixPendingFile>(fd, identity,
                                                 std::move(temporary_path));
  // Failing, the file goes with its temporary name, if any.
  if (failure != 0) return Failure{ErrnoText(failure), FailureCode::kIOError};
  return std::unique_ptr<PendingFile>(std::move(file));
}

bool PosixEnv::FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

FileInfo PosixEnv::Stat(const std::string& path) {
  FileInfo info;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) FillInfo(st, &info);
  return info;
}

namespace {

// Opens what ReadFile may read: a regular file of at most `max_bytes`
// (its size then in `size`). The descriptor, or why not.
Result<int> OpenFileToRead(const std::string& path, uint64_t max_bytes,
                           FileInfo* info, uint64_t* size) {
  // O_NONBLOCK so a FIFO at the path cannot hold the open; it is refused
  // right after as not a regular file.
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int saved = errno;
    return Failure{ErrnoText(saved), saved == ENOENT ? FailureCode::kNotFound
                                                     : FailureCode::kIOError};
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int saved = errno;
    close(fd);
    return Failure{ErrnoText(saved), FailureCode::kIOError};
  }
  if (info != nullptr) FillInfo(st, info);
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return Failure{S_ISDIR(st.st_mode) ? ErrnoText(EISDIR)
                                       : std::string("Not a regular file"),
                   FailureCode::kIOError};
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    close(fd);
    return Failure{ErrnoText(EFBIG), FailureCode::kIOError};
  }
  // O_NONBLOCK stays: it changes nothing in a regular file's reads, and
  // clearing it would cost two calls a read.
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

// read() past EINTR: how many bytes, or why none (`fd` then closed).
Result<size_t> ReadSome(int fd, char* into, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, into, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    const int saved = errno;
    close(fd);
    return Failure{ErrnoText(saved), FailureCode::kIOError};
  }
}

}  // namespace

Status PosixEnv::ReadFile(const std::string& path, uint64_t max_bytes,
                          std::string* contents, FileInfo* info) {
  uint64_t size = 0;
  const Result<int> opened = OpenFileToRead(path, max_bytes, info, &size);
  if (!opened) {
    if (contents != nullptr) contents->clear();
    return opened.failure();
  }
  const int fd = *opened;
  // One read of the size fstat gave plus one byte: a short answer is the
  // end of the file, a full one means it grew since fstat (read on, up to
  // one byte past the limit so that growth past it is caught). The bytes go
  // straight into the result: a buffer on the stack would stay resident for
  // the life of the process once touched.
  const uint64_t limit = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  // Into the caller's own storage: a buffer kept from read to read is
  // neither allocated nor faulted in afresh, and resizing it to about the
  // size it had fills nothing. One far larger than this file is given back.
  std::string scratch;
  std::string& data = contents != nullptr ? *contents : scratch;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size + 1, limit));
  if (data.capacity() > kKeptReadBufferBytes && data.capacity() / 4 > want) {
    std::string().swap(data);
  }
  data.resize(want);
  size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (filled >= limit) break;
      // The file grew since fstat.
      data.resize(static_cast<size_t>(
          std::min<uint64_t>(std::max<uint64_t>(2 * filled, 4096), limit)));
    }
    const Result<size_t> n =
        ReadSome(fd, data.data() + filled, data.size() - filled);
    if (!n) {
      data.clear();
      return n.failure();
    }
    if (*n == 0) break;
    filled += *n;
    // Short of what was asked and at least the size fstat gave: the end.
    // (A file that shrank, or one of the kernel's that says 0 bytes, is
    // read on until read says so.)
    if (size > 0 && filled < data.size() && filled >= size) break;
  }
  data.resize(filled);
  close(fd);
  if (data.size() > max_bytes) {
    data.clear();
    return Failure{ErrnoText(EFBIG), FailureCode::kIOError};
  }
  return {};
}

Status PosixEnv::ReadFileInPieces(
    const std::string& path, uint64_t max_bytes,
    const std::function<void(std::string_view)>& take, FileInfo* info) {
  uint64_t size = 0;
  const Result<int> opened = OpenFileToRead(path, max_bytes, info, &size);
  if (!opened) return opened.failure();
  const int fd = *opened;
  // Small, so that what it leaves touched on the stack stays small.
  char piece[8192];
  uint64_t total = 0;
  for (;;) {
    const Result<size_t> n = ReadSome(fd, piece, sizeof(piece));
    if (!n) return n.failure();
    if (*n == 0) break;
    total += *n;
    if (total > max_bytes) {
      close(fd);
      return Failure{ErrnoText(EFBIG), FailureCode::kIOError};
    }
    take(std::string_view(piece, *n));
  }
  close(fd);
  return {};
}

Status PosixEnv::ReplacePrivateFile(const std::string& path,
                                    std::string_view bytes) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string temporary_path;
  const int fd = OpenTemporaryFile(folder, &temporary_path, 0600);
  if (fd < 0) return Failure{ErrnoText(-fd), FailureCode::kIOError};
  int failure = WriteFully(fd, bytes);
  // The umask may have taken more than the group's and others' bits.
  if (failure == 0 && fchmod(fd, 0600) != 0) failure = errno;
  // No sync: the file is a record for tools, written whenever jobs start
  // or end. Readers see the old file or the new one whole; one left empty
  // or cut short by a crash is not trusted and is written anew.
  if (close(fd) != 0 && errno != EINTR && failure == 0) failure = errno;
  if (failure == 0 && rename(temporary_path.c_str(), path.c_str()) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    unlink(temporary_path.c_str());
    return Failure{ErrnoText(failure), FailureCode::kIOError};
  }
  return {};
}

Status PosixEnv::AppendToFile(const std::string& path, uint64_t expected_size,
                              std::string_view bytes) {
  // Non-blocking: a FIFO put at the path must not hold the pass.
  const int fd = open(
      path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failure{ErrnoText(errno), FailureCode::kIOError};
  struct stat info;
  int failure = fstat(fd, &info) != 0 ? errno : 0;
  if (failure == 0 && !S_ISREG(info.st_mode)) {
    close(fd);
    return Failure{"not a regular file"};
  }
  if (failure == 0 && static_cast<uint64_t>(info.st_size) != expected_size) {
    close(fd);
    return Failure{
        "it holds " + std::to_string(info.st_size) + " bytes, not the " +
            std::to_string(expected_size) + " written",
    };
  }
  if (failure == 0) failure = WriteFully(fd, bytes);
  if (failure != 0) {
    // A tail cut back is one no reader has to judge.
    if (ftruncate(fd, static_cast<off_t>(expected_size)) != 0) {
      // Left for the readers, who never trust a torn tail.
    }
  }
  if (close(fd) != 0 && errno != EINTR && failure == 0) failure = errno;
  if (failure != 0) return Failure{ErrnoText(failure), FailureCode::kIOError};
  return {};
}

}  // namespace sh
