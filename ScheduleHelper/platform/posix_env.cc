// PosixEnv's construction, its log, and the processes it starts.
#include "platform/posix_env.h"

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "platform/trusted_path.h"

namespace sh {

Env::~Env() = default;

Env* DefaultEnv() {
  // Never destroyed: code running at exit may still log through it.
  static PosixEnv* env = new PosixEnv();
  return env;
}

PosixEnv::PosixEnv(Options options)
    : options_(std::move(options)), children_(this) {}

PosixEnv::~PosixEnv() {
  if (sleep_timer_fd_ >= 0) close(sleep_timer_fd_);
}

void PosixEnv::Log(const std::string& message) { WriteSystemLog(message); }

void PosixEnv::Log(LogPriority priority, const std::string& message) {
  WriteSystemLog(priority, message);
}

Status PosixEnv::MayStartProgram(const std::string& path) {
  return IsTrustedProgram(path, geteuid());
}

Result<long> PosixEnv::Launch(const LaunchRequest& request) {
  return children_.Launch(request);
}

std::vector<ChildEnd> PosixEnv::ReapChildren() {
  return children_.Reap([this] { return MonotonicMicros(); });
}

}  // namespace sh
