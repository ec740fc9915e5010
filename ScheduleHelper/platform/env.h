// The helper's one door to the operating system: clock, local time, log,
// files, well-known folders and process launching. Domain code never calls
// POSIX directly; tests replace any method they need to observe or control.
#ifndef SCHEDULEHELPER_PLATFORM_ENV_H_
#define SCHEDULEHELPER_PLATFORM_ENV_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_time.h"
#include "platform/log.h"
#include "platform/result.h"
#include "platform/time_settings.h"

namespace sh {

// Permission bits for CreateFolders: what any new folder gets (the umask
// applies), and what a folder gets that only its user may enter (whatever
// the umask).
constexpr uint32_t kDefaultFolderMode = 0777;
constexpr uint32_t kPrivateFolderMode = 0700;

// What Stat() reports about a path (without following a final symlink is not
// needed: schedule files are read through links like any reader would).
struct FileInfo {
  bool exists = false;
  bool is_folder = false;
  uint32_t uid = 0;
  uint32_t mode = 0;  // permission bits and type, as st_mode
  uint64_t size = 0;
  // Which file it is, and when its inode last changed (st_ctim): a file
  // with the same three has had no byte, owner or permission changed.
  uint64_t device = 0, inode = 0;
  int64_t change_nanos = 0;
};

// What a started process is given before its program runs, beyond its
// arguments and environment. Each is set in the new process before its
// program starts, so the program never runs without it; one that cannot be
// set fails the launch, and the program does not run at all.
struct ChildAttributes {
  std::string working_folder;   // empty: the helper's
  std::optional<int> niceness;  // setpriority(2); none: the helper's
  struct Limit {
    int resource;  // RLIMIT_*
    uint64_t soft, hard;
  };
  std::vector<Limit> limits;  // setrlimit(2), in order
};

// A process to start. `environment` replaces the inherited one when set.
struct LaunchRequest {
  std::string path;
  std::vector<std::string> arguments;  // argv[1..]; argv[0] is `path`
  std::optional<std::vector<std::string>> environment;  // "NAME=value"
  // When set and the helper's output is the journal, the process writes
  // its standard output and error to a journal stream of its own with this
  // syslog identifier; otherwise they are the helper's.
  std::string journal_identifier;
  ChildAttributes child;
};

// A started process that ended and was collected.
struct ChildEnd {
  long pid;
  int wait_status;           // as waitpid(2) gives it
  int64_t monotonic_micros;  // Env::MonotonicMicros() when it was collected
};

// A file whose bytes are all written but which no reader can reach by name
// in its folder yet. Its owner names it with Publish(); dropped without a
// name, it leaves nothing behind.
class PendingFile {
 public:
  virtual ~PendingFile() = default;
  // Gives the file the name `path` in the folder it was written for, at
  // once with all its bytes. Never replaces or follows anything already at
  // the path: then it fails with `already_exists` set, and may be called
  // again with another path. After a success the file is no longer pending
  // and further calls fail.
  virtual Status Publish(const std::string& path) = 0;
};

class Env {
 public:
  virtual ~Env();

  // --- Clock ---------------------------------------------------------------
  // Wall-clock time in microseconds since the Unix epoch.
  virtual int64_t NowMicros() = 0;
  // A clock that never steps; timers are measured on it.
  virtual int64_t MonotonicMicros() = 0;
  // Sleeps up to `micros`; may return early (a signal arrived). Never throws.
  virtual void SleepForMicros(int64_t micros) = 0;
  // Local fields of `micros` in the process's time zone.
  virtual LocalTime ToLocalTime(int64_t micros) = 0;
  // The first day of the user's week, 0 = Sunday .. 6 = Saturday.
  virtual int FirstWeekday() = 0;
  // Where the zone and the week come from, by name (see TimeSettingsOf).
  virtual TimeSettings DescribeTimeSettings() = 0;

  // --- System log ------------------------------------------------------------
  // Writes one line (no trailing newline) to the system log, at LOG_ERR.
  virtual void Log(const std::string& message) = 0;
  // The same at `priority`.
  virtual void Log(LogPriority priority, const std::string& message) = 0;

  // --- Files -----------------------------------------------------------------
  // True when anything is at `path`: file, folder, or a link even when it
  // dangles, since such a name is taken all the same.
  virtual bool FileExists(const std::string& path) = 0;
  virtual FileInfo Stat(const std::string& path) = 0;
  // Creates `path` and every missing folder above it. Each folder this
  // creates gets the permission bits `mode`: kPrivateFolderMode exactly,
  // any other with the umask applied. Succeeds when the folder already
  // exists, whatever its permissions.
  virtual Status CreateFolders(const std::string& path, uint32_t mode) = 0;
  // Reads the whole regular file at `path`, at most `max_bytes`, following
  // links. Fails when it is missing (kNotFound), unreadable, not a regular
  // file (a FIFO is refused without waiting for a writer) or larger.
  // `info` is filled whenever the path could be opened, even when refused.
  // The bytes go into `contents`' own storage, so a string kept from read to
  // read is a buffer not allocated afresh; on failure it is left empty.
  // Either may be null.
  virtual Status ReadFile(const std::string& path, uint64_t max_bytes,
                          std::string* contents, FileInfo* info) = 0;
  // Reads the file as ReadFile does, but hands it to `take` a piece at a
  // time (each piece valid only during the call) instead of holding it
  // whole. Fails as ReadFile does; pieces taken before a failure stay taken.
  virtual Status ReadFileInPieces(
      const std::string& path, uint64_t max_bytes,
      const std::function<void(std::string_view)>& take, FileInfo* info) = 0;
  // Calls `visit` with the name of every entry of the folder at `path`
  // (never "." or ".."), in the folder's own order, reading it once.
  virtual Status ReadFolder(
      const std::string& path,
      const std::function<void(std::string_view)>& visit) = 0;
  // Writes exactly `bytes` into a new file that only its owner may read or
  // write (0600, whatever the umask) and that no name in `folder` leads to
  // yet; PendingFile::Publish names it.
  // A failure leaves nothing behind.
  virtual Result<std::unique_ptr<PendingFile>> WritePendingFile(
      const std::string& folder, std::string_view bytes) = 0;
  // Replaces the file at `path` at once with one that holds exactly `bytes`
  // and only its owner may read or write (0600): the bytes go to a new file
  // in the same folder, which is then renamed over `path` (without waiting
  // for the disk). A reader sees the old file or the new one, never a part. A
  // failure leaves `path` as it was and nothing new in the folder.
  virtual Status ReplacePrivateFile(const std::string& path,
                                    std::string_view bytes) = 0;
  // Adds `bytes` at the end of the regular file at `path` (owner-only, as
  // ReplacePrivateFile made it), but only while it holds exactly
  // `expected_size` bytes: its one writer knows what it wrote, and any other
  // size means the file is not that one any more (then nothing is written).
  // Neither creates the file nor follows a final symlink; no sync. A write
  // that stops part-way is cut back to `expected_size` where it can be; what
  // is left of one that could not be is for readers to find untrusted.
  virtual Status AppendToFile(const std::string& path, uint64_t expected_size,
                              std::string_view bytes) = 0;
  // The user the process runs as.
  virtual uint32_t EffectiveUid() = 0;
  // Whether this process may create and use files at or below the folder
  // `path`: no component of it that exists, as the kernel resolves it,
  // belongs to a user other than the effective one or root (see
  // IsUsableFolder in trusted_path.h), so nothing of this user's lands in
  // another's folder; when not, fails (kRefused) with the reason. A folder
  // found usable stays so, at the cost of one look, while the same folder
  // is at the path.
  virtual Status MayUseFolder(const std::string& path) = 0;
  // Whether the file at `path`, which says what runs as this user, may be
  // trusted: the rule of MayStartProgram, with the folders above the home
  // folder left to the system (see IsTrustedFile in trusted_path.h); when
  // not, fails (kRefused) with the reason.
  virtual Status MayTrustFile(const std::string& path) = 0;

  // --- Well-known folders ----------------------------------------------------
  // The home folder of the process, or why it cannot be found.
  virtual Result<std::string> HomeFolder() = 0;
  // Where the user's Application Support folder is, or why there is none.
  // Only finds the path: the folder may not exist yet, and nothing is
  // created.
  virtual Result<std::string> ApplicationSupportFolder() = 0;
  // The folder for the user's runtime files (XDG_RUNTIME_DIR), absolute;
  // empty when there is none.
  virtual std::string RuntimeFolder() = 0;
  // The bundle the helper runs from (see BundlePathForExecutable in
  // posix_env.h for the rule).
  virtual std::string BundlePath() = 0;

  // --- Processes -------------------------------------------------------------
  // Whether the program at `path` may be started for this user: nobody but
  // the user or root can have placed it or can change it (see
  // IsTrustedProgram in trusted_path.h); when not, fails (kRefused) with
  // the reason. Launch does not ask: callers check once for all the
  // launches of a program.
  virtual Status MayStartProgram(const std::string& path) = 0;
  // Starts the process without waiting for it: its pid, or why not (the
  // path is not absolute, not an executable file, or no process can be
  // created).
  virtual Result<long> Launch(const LaunchRequest& request) = 0;
  // Collects every child process that has ended, so none stays a zombie,
  // and hands back each one's pid and wait status. Cheap when none ended.
  virtual std::vector<ChildEnd> ReapChildren() = 0;
};

// The process-wide real environment. Never null; owned by the library.
Env* DefaultEnv();

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_ENV_H_
