#include "platform/posix_env.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_text.h"
#include "platform/local_time.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/trusted_path.h"

namespace sh {
namespace {

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

int64_t MicrosOf(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes one folder; an existing folder (or link to one) is success.
bool MakeFolder(const std::string& path, mode_t mode, bool is_last,
                std::string* error) {
  if (mkdir(path.c_str(), mode) == 0) return true;
  int saved = errno;
  // Whatever mkdir said (EEXIST, EROFS, EACCES on a mount point...), a
  // folder already there is all we need.
  if (IsFolder(path)) return true;
  // Something other than a folder holds the name. Below it, let the next
  // mkdir tell why nothing can go there (not a folder, dangling link...).
  if (saved == EEXIST && !is_last) return true;
  SetError(error, ErrnoText(saved));
  return false;
}

// Creates `path` and its missing parents; the last one with `last_mode`.
bool MakeFolders(const std::string& path, mode_t last_mode,
                 std::string* error) {
  std::vector<std::string> components = PathComponents(path);
  if (components.empty()) {
    SetError(error, ErrnoText(ENOENT));
    return false;
  }
  std::string prefix;
  for (size_t i = 0; i < components.size(); ++i) {
    prefix =
        i == 0 ? components[0] : AppendPathComponent(prefix, components[i]);
    if (prefix == "/") continue;
    bool is_last = i + 1 == components.size();
    if (!MakeFolder(prefix, is_last ? last_mode : 0777, is_last, error)) {
      return false;
    }
  }
  return true;
}

void FillInfo(const struct stat& st, FileInfo* info) {
  info->exists = true;
  info->is_folder = S_ISDIR(st.st_mode);
  info->uid = st.st_uid;
  info->mode = st.st_mode;
  info->size = static_cast<uint64_t>(st.st_size);
}

}  // namespace

Env::~Env() = default;

Env* DefaultEnv() {
  // Never destroyed: code running at exit may still log through it.
  static PosixEnv* env = new PosixEnv();
  return env;
}

PosixEnv::PosixEnv(Options options) : options_(std::move(options)) {}

PosixEnv::~PosixEnv() {
  if (sleep_timer_fd_ >= 0) close(sleep_timer_fd_);
}

int64_t PosixEnv::NowMicros() {
  struct timespec ts = {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return MicrosOf(ts);
}

// Timers count time asleep too: a pass that fell due while the machine
// was suspended runs on resume, not up to a minute later.
int64_t PosixEnv::MonotonicMicros() {
  struct timespec ts = {};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return MicrosOf(ts);
}

void PosixEnv::SleepForMicros(int64_t micros) {
  if (micros <= 0) return;
  // A ppoll timeout stands still while the machine sleeps; a CLOCK_BOOTTIME
  // timer counts the time asleep and fires on resume once it has passed.
  if (sleep_timer_fd_ < 0) {
    sleep_timer_fd_ =
        timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  }
  struct timespec relative;
  relative.tv_sec = static_cast<time_t>(micros / 1000000);
  relative.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
  struct pollfd timer = {sleep_timer_fd_, POLLIN, 0};
  const struct timespec* timeout = nullptr;
  if (sleep_timer_fd_ >= 0) {
    struct itimerspec interval = {};
    interval.it_value = relative;
    if (timerfd_settime(sleep_timer_fd_, 0, &interval, nullptr) != 0) {
      timeout = &relative;
    }
  } else {
    timeout = &relative;  // no timerfd: sleep the plain way
  }
  // ApplicationMain keeps these blocked everywhere else, so they are taken
  // only here and end the sleep early. EINTR is the expected way out.
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  sigdelset(&mask, SIGTERM);
  sigdelset(&mask, SIGINT);
  sigdelset(&mask, SIGCHLD);
  ppoll(timeout == nullptr ? &timer : nullptr, timeout == nullptr ? 1 : 0,
        timeout, &mask);
  if (timeout == nullptr) {
    uint64_t expirations;
    // Drains a fired timer; nonblocking, so an unfired one costs nothing.
    if (read(sleep_timer_fd_, &expirations, sizeof(expirations)) < 0) {
    }
  }
}

LocalTime PosixEnv::ToLocalTime(int64_t micros) {
  // localtime_r reads the zone only once; tzset() looks again, so a zone
  // changed while the helper runs (a new /etc/localtime, a new TZ) counts
  // from the next reading. Unchanged, it costs one stat at most.
  tzset();
  return LocalTimeAt(micros);
}

int PosixEnv::FirstWeekday() {
  if (options_.first_weekday) return *options_.first_weekday;
  // The process's locale settings do not change while it runs.
  static const int first = FirstWeekdayOfLocale("");
  return first;
}

void PosixEnv::Log(const std::string& message) { WriteSystemLog(message); }

void PosixEnv::Log(LogPriority priority, const std::string& message) {
  WriteSystemLog(priority, message);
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

bool PosixEnv::CreateFolders(const std::string& path, uint32_t mode,
                             std::string* error) {
  return MakeFolders(path, static_cast<mode_t>(mode), error);
}

namespace {

// Opens what ReadFile may read: a regular file of at most `max_bytes`
// (its size then in `size`), blocking reads. The descriptor, or -1 with
// `error` set.
int OpenFileToRead(const std::string& path, uint64_t max_bytes, FileInfo* info,
                   std::string* error, uint64_t* size) {
  // O_NONBLOCK so a FIFO at the path cannot hold the open; it is refused
  // right after as not a regular file.
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
  if (info != nullptr) FillInfo(st, info);
  if (!S_ISREG(st.st_mode)) {
    SetError(error, S_ISDIR(st.st_mode) ? ErrnoText(EISDIR)
                                        : std::string("Not a regular file"));
    close(fd);
    return -1;
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    SetError(error, ErrnoText(EFBIG));
    close(fd);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

// read() past EINTR. On failure -1, `error` set and `fd` closed.
ssize_t ReadSome(int fd, char* into, size_t size, std::string* error) {
  for (;;) {
    const ssize_t n = read(fd, into, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    SetError(error, ErrnoText(errno));
    close(fd);
    return -1;
  }
}

}  // namespace

bool PosixEnv::ReadFile(const std::string& path, uint64_t max_bytes,
                        std::string* contents, FileInfo* info,
                        std::string* error) {
  uint64_t size = 0;
  const int fd = OpenFileToRead(path, max_bytes, info, error, &size);
  if (fd < 0) return false;
  // Read one byte past the limit so a file that grew since fstat is caught.
  // The bytes go straight into the result: a buffer on the stack would stay
  // resident for the life of the process once touched.
  const uint64_t limit = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  std::string data;
  data.resize(static_cast<size_t>(std::min<uint64_t>(size + 1, limit)));
  size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (filled >= limit) break;
      // The file grew since fstat.
      data.resize(static_cast<size_t>(
          std::min<uint64_t>(std::max<uint64_t>(2 * filled, 4096), limit)));
    }
    const ssize_t n =
        ReadSome(fd, data.data() + filled, data.size() - filled, error);
    if (n < 0) return false;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  data.resize(filled);
  close(fd);
  if (data.size() > max_bytes) {
    SetError(error, ErrnoText(EFBIG));
    return false;
  }
  if (contents != nullptr) *contents = std::move(data);
  return true;
}

bool PosixEnv::ReadFileInPieces(
    const std::string& path, uint64_t max_bytes,
    const std::function<void(std::string_view)>& take, FileInfo* info,
    std::string* error) {
  uint64_t size = 0;
  const int fd = OpenFileToRead(path, max_bytes, info, error, &size);
  if (fd < 0) return false;
  // Small, so that what it leaves touched on the stack stays small.
  char piece[8192];
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ReadSome(fd, piece, sizeof(piece), error);
    if (n < 0) return false;
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > max_bytes) {
      SetError(error, ErrnoText(EFBIG));
      close(fd);
      return false;
    }
    take(std::string_view(piece, static_cast<size_t>(n)));
  }
  close(fd);
  return true;
}

uint32_t PosixEnv::EffectiveUid() { return geteuid(); }

Result<std::string> PosixEnv::HomeFolder() {
  if (options_.home) {
    if (options_.home->empty()) return Failure{"no home folder"};
    return *options_.home;
  }
  const char* home = getenv("HOME");
  // A relative HOME names no folder in particular; like an unset one, it
  // gives way to the password database.
  if (home != nullptr && home[0] == '/') return std::string(home);
  struct passwd entry;
  struct passwd* found = nullptr;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  int rc;
  while ((rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(),
                          &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr ||
      found->pw_dir[0] == '\0') {
    return Failure{"no home folder: HOME is not an absolute path and user " +
                   std::to_string(geteuid()) +
                   " has none in the password database"};
  }
  return std::string(found->pw_dir);
}

std::string ApplicationSupportPathFor(const char* xdg_data_home,
                                      const std::string& home) {
  // A relative XDG_DATA_HOME is invalid and ignored, as the XDG rules say.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    return AppendPathComponent(xdg_data_home, "");
  }
  if (home.empty()) return "";
  return AppendPathComponent(home, ".local/share");
}

Result<std::string> PosixEnv::ApplicationSupportFolder() {
  if (options_.app_support_root) {
    if (options_.app_support_root->empty()) {
      return Failure{"no Application Support folder"};
    }
    return *options_.app_support_root;
  }
  const char* xdg_data_home = getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME alone is enough; the home is asked only without it.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    return ApplicationSupportPathFor(xdg_data_home, "");
  }
  Result<std::string> home = HomeFolder();
  if (!home) return Failure{home.error()};
  return ApplicationSupportPathFor(nullptr, *home);
}

std::string PosixEnv::RuntimeFolder() {
  if (options_.runtime_root) return *options_.runtime_root;
  const char* folder = getenv("XDG_RUNTIME_DIR");
  if (folder == nullptr || folder[0] != '/') return "";
  return folder;
}

std::string BundlePathForExecutable(const std::string& executable) {
  std::vector<std::string> components = PathComponents(executable);
  size_t n = components.size();
  if (n >= 4 && components[n - 2] == "MacOS" &&
      components[n - 3] == "Contents") {
    const std::string& bundle = components[n - 4];
    if (bundle.size() > 4 &&
        bundle.compare(bundle.size() - 4, 4, ".app") == 0) {
      components.resize(n - 3);
      return PathWithComponents(components);
    }
  }
  if (n == 0) return "";
  if (n == 1 && components[0] == "/") return "/";
  components.pop_back();
  return PathWithComponents(components);
}

std::string PosixEnv::BundlePath() {
  if (options_.bundle_path) return *options_.bundle_path;
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buffer.size()) {
      return BundlePathForExecutable(
          std::string(buffer.data(), static_cast<size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool PosixEnv::MayStartProgram(const std::string& path, std::string* error) {
  return IsTrustedProgram(path, geteuid(), error);
}

bool PosixEnv::Launch(const LaunchRequest& request, long* pid,
                      std::string* error) {
  return children_.Launch(request, pid, error);
}

std::vector<ChildEnd> PosixEnv::ReapChildren() {
  return children_.Reap([this] { return MonotonicMicros(); });
}

}  // namespace sh
