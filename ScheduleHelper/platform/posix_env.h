// The real Env over POSIX and glibc, with its roots replaceable for tests.
#ifndef SCHEDULEHELPER_PLATFORM_POSIX_ENV_H_
#define SCHEDULEHELPER_PLATFORM_POSIX_ENV_H_

#include <optional>
#include <set>
#include <string>

#include "platform/env.h"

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
  };

  PosixEnv() : PosixEnv(Options()) {}
  explicit PosixEnv(Options options);
  ~PosixEnv() override;

  int64_t NowMicros() override;
  int64_t MonotonicMicros() override;
  void SleepForMicros(int64_t micros) override;
  LocalTime ToLocalTime(int64_t micros) override;
  int FirstWeekday() override;
  void Log(const std::string& message) override;
  bool FileExists(const std::string& path) override;
  FileInfo Stat(const std::string& path) override;
  bool CreateFolders(const std::string& path, uint32_t mode,
                     std::string* error) override;
  bool ReadFile(const std::string& path, uint64_t max_bytes,
                std::string* contents, FileInfo* info,
                std::string* error) override;
  bool ReadFileInPieces(const std::string& path, uint64_t max_bytes,
                        const std::function<void(std::string_view)>& take,
                        FileInfo* info, std::string* error) override;
  bool ReadFolder(const std::string& path,
                  const std::function<void(std::string_view)>& visit,
                  std::string* error) override;
  // Writes into an unnamed file in `folder` (O_TMPFILE). Where the file
  // system has none, writes under a temporary name in the folder's parent,
  // never in the folder itself, and removes that name once published or
  // dropped.
  std::unique_ptr<PendingFile> WritePendingFile(const std::string& folder,
                                                std::string_view bytes,
                                                std::string* error) override;
  bool ReplacePrivateFile(const std::string& path, std::string_view bytes,
                          std::string* error) override;
  uint32_t EffectiveUid() override;
  Result<std::string> HomeFolder() override;
  Result<std::string> ApplicationSupportFolder() override;
  std::string RuntimeFolder() override;
  std::string BundlePath() override;
  bool MayStartProgram(const std::string& path, std::string* error) override;
  bool Launch(const LaunchRequest& request, std::string* error) override;
  void ReapChildren() override;

  // Started processes not yet collected.
  size_t unreaped_children() const { return children_.size(); }
  // The process id of the last process Launch started; -1 before any.
  int last_started_pid() const { return last_started_pid_; }

 protected:
  // Opens a new unnamed file in `folder` for writing with the default
  // permissions: a descriptor the caller owns, or -errno. EOPNOTSUPP,
  // EISDIR and EINVAL mean the file system or kernel has no unnamed files.
  virtual int OpenUnnamedFile(const std::string& folder);

 private:
  Options options_;
  std::set<int> children_;   // pids of started processes still to collect
  int sleep_timer_fd_ = -1;  // owned; a CLOCK_BOOTTIME timerfd for sleeps
  int last_started_pid_ = -1;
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
