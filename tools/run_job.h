// schedule-inspect run: start one job now as the helper would.
#ifndef TOOLS_RUN_JOB_H_
#define TOOLS_RUN_JOB_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "common.h"
#include "edition/edition.h"
#include "platform/result.h"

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
RunResult RunJob(InspectEnv* env, const LoadedFile& file,
                 const std::string& key, ServerType type);
RunResult RunJob(InspectEnv* env, const std::string& file,
                 const std::string& key, ServerType type);

// The job keys of `file` in the helper's order; refused when the helper
// would not take it as a schedule.
Result<std::vector<std::string>> JobKeys(const LoadedFile& file);
Result<std::vector<std::string>> JobKeys(Env* env, const std::string& file);

// "exited with status N" or "killed by signal N (NAME)".
std::string WaitStatusText(int status);

struct RunJobOptions {
  bool wait = false;
  bool list = false;
  std::string key;
};

// Starts the job and prints its pid (with --wait, also how it ended), or
// lists the job keys. 0 when started (and, waiting, when it exited 0); 1
// when it could not start or failed; 2 when the file cannot be read.
int RunJobNow(const RunJobOptions& options, Context& context);

Command RunJobCommand();

}  // namespace sh::inspect

#endif  // TOOLS_RUN_JOB_H_
