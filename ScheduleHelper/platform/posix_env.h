// The real Env over POSIX and glibc, with its roots replaceable for tests.
#ifndef SCHEDULEHELPER_PLATFORM_POSIX_ENV_H_
#define SCHEDULEHELPER_PLATFORM_POSIX_ENV_H_

#include <signal.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/processes.h"

namespace sh {

class PosixEnv : public Env {
 public:
  struct Options {
    // Unset roots are found the way the platform finds them.
    // Home: HOME, else the password database.
    std::optional<std::string> home;
    // Application Support: XDG_DATA_HOME when absolute, else
    // ~/.local/share. Never created by the Env.
    std::optional<std::string> app_support_root;
    // Runtime files: XDG_RUNTIME_DIR when absolute ("" = none).
    std::optional<std::string> runtime_root;
    // The bundle: from /proc/self/exe.
    std::optional<std::string> bundle_path;
    // 0 = Sunday .. 6 = Saturday; from LC_TIME.
    std::optional<int> first_weekday;
    // The file that holds the system's zone, named when TZ is not set:
    // /etc/localtime.
    std::optional<std::string> zone_path;
  };

  PosixEnv() : PosixEnv(Options()) {}
  explicit PosixEnv(Options options);
  ~PosixEnv() override;

  int64_t NowMicros() override;
  int64_t MonotonicMicros() override;
  // Lets SIGTERM, SIGINT and SIGCHLD end the sleep; other signals stay as
  // blocked as they were at the first sleep (the mask is read only then).
  void SleepForMicros(int64_t micros) override;
  // Sees a new TZ at once, and a new /etc/localtime (TZ unset) at the
  // first reading half a second or more after the last that looked.
  LocalTime ToLocalTime(int64_t micros) override;
  int FirstWeekday() override;
  TimeSettings DescribeTimeSettings() override;
  void Log(const std::string& message) override;
  void Log(LogPriority priority, const std::string& message) override;
  bool FileExists(const std::string& path) override;
  FileInfo Stat(const std::string& path) override;
  Status CreateFolders(const std::string& path, uint32_t mode) override;
  Status ReadFile(const std::string& path, uint64_t max_bytes,
                  std::string* contents, FileInfo* info) override;
  Status ReadFileInPieces(const std::string& path, uint64_t max_bytes,
                          const std::function<void(std::string_view)>& take,
                          FileInfo* info) override;
  Status ReadFolder(
      const std::string& path,
      const std::function<void(std::string_view)>& visit) override;
  // Writes into an unnamed file in `folder` (O_TMPFILE). Where the file
  // system has none, writes under a temporary name in the folder's parent,
  // never in the folder itself, and removes that name once published or
  // dropped.
  Result<std::unique_ptr<PendingFile>> WritePendingFile(
      const std::string& folder, std::string_view bytes) override;
  Status ReplacePrivateFile(const std::string& path,
                            std::string_view bytes) override;
  Status AppendToFile(const std::string& path, uint64_t expected_size,
                      std::string_view bytes) override;
  // The effective user at the first call (the helper never changes it).
  uint32_t EffectiveUid() override;
  Status MayUseFolder(const std::string& path) override;
  Status MayTrustFile(const std::string& path) override;
  Result<std::string> HomeFolder() override;
  Result<std::string> ApplicationSupportFolder() override;
  std::string RuntimeFolder() override;
  std::string BundlePath() override;
  Status MayStartProgram(const std::string& path) override;
  // See StartedProcesses::Launch and StartedProcesses::Reap.
  Result<long> Launch(const LaunchRequest& request) override;
  std::vector<ChildEnd> ReapChildren() override;

  // Started processes not yet collected.
  size_t unreaped_children() const { return children_.unreaped(); }
  // The process id of the last process Launch started; -1 before any.
  int last_started_pid() const {
    return static_cast<int>(children_.last_started_pid());
  }
  // The launcher itself, for tests that replace how job output is opened
  // and for wrappers that take its log lines (FakeEnv).
  StartedProcesses* child_processes() { return &children_; }

 protected:
  // Opens a new unnamed file in `folder` for writing, readable by its
  // owner alone (0600, the umask applying): a descriptor the caller owns, or
  // -errno. EOPNOTSUPP, EISDIR and EINVAL mean the file system or kernel has no
  // unnamed files.
  virtual int OpenUnnamedFile(const std::string& folder);

 private:
  Options options_;
  StartedProcesses children_;
  int sleep_timer_fd_ = -1;  // owned; a CLOCK_BOOTTIME timerfd for sleeps
  // The signal mask of a sleep: the thread's at the first one, with the
  // stop signals and SIGCHLD let through.
  sigset_t sleep_mask_;
  bool sleep_mask_known_ = false;
  std::optional<uint32_t> effective_uid_;
  // The last folder MayUseFolder found usable, by path and identity; the
  // command-file writer may ask from several threads.
  std::mutex usable_mutex_;
  std::string usable_path_;
  uint64_t usable_device_ = 0, usable_inode_ = 0;
  std::optional<int64_t> zone_looked_at_;  // on MonotonicMicros
};

// The Application Support folder for the given XDG_DATA_HOME value and home:
// `xdg_data_home` when set and absolute, else home + "/.local/share".
std::string ApplicationSupportPathFor(const char* xdg_data_home,
                                      const std::string& home);

// "X.app" when `executable` lies at X.app/Contents/MacOS/<name>, otherwise
// the folder that holds `executable`.
std::string BundlePathForExecutable(const std::string& executable);

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_POSIX_ENV_H_
