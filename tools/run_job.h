// schedule-inspect run and status: start one job now as the helper would,
// and say whether a helper runs for this user and what it would read.
#ifndef TOOLS_RUN_JOB_H_
#define TOOLS_RUN_JOB_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "edition/edition.h"
#include "inspect.h"

namespace sh::inspect {

// The outcome of RunJob. `pid` is set once the job started; `messages` are
// the lines the helper would have logged, or why nothing could be read.
struct RunResult {
  int pid = -1;
  std::vector<std::string> messages;
  bool unreadable = false;  // the file could not be read as a schedule
};

// Reads `file` with the helper's checks (size, owner and mode, a dictionary
// root) and starts job `key` through the helper's own LaunchJob: the same
// host path, arguments, environment and session. Does not wait.
RunResult RunJob(InspectEnv* env, const std::string& file,
                 const std::string& key, ServerType type);

// The job keys of `file` in the helper's order; nullopt when it cannot be
// read as a schedule.
std::optional<std::vector<std::string>> JobKeys(Env* env,
                                                const std::string& file);

// "exited with status N" or "killed by signal N (NAME)".
std::string WaitStatusText(int status);

// The instance lock of the helper, as it is found on disk.
struct LockState {
  std::string path;
  bool exists = false;
  bool held = false;  // a helper holds it: one runs
  std::optional<int64_t> pid;
  std::optional<int64_t> last_minute;  // minutes since the epoch, UTC
};

// Where the helper of `type` keeps its lock: in $XDG_RUNTIME_DIR when that
// is an absolute path, else in the product support folder.
std::string LockPath(const char* runtime_dir, const std::string& support,
                     ServerType type);

// Looks at the lock at `path` without taking it for longer than a moment.
LockState ReadLock(const std::string& path);

}  // namespace sh::inspect

#endif  // TOOLS_RUN_JOB_H_
