#include "testing/fake_env.h"

#include <utility>

namespace sh {

FakeEnv::FakeEnv(const std::string& root)
    : FakeEnv(StagedLayoutOptions(root)) {}

FakeEnv::FakeEnv(PosixEnv::Options options)
    : FakeEnv(std::make_unique<PosixEnv>(std::move(options))) {}

FakeEnv::FakeEnv(std::unique_ptr<PosixEnv> real)
    : EnvWrapper(real.get()), posix_(std::move(real)) {
  // What the real launcher says reaches this log, as the helper's would.
  posix_->child_processes()->set_log(this);
}

void FakeEnv::Log(const std::string& message) {
  Log(LogPriority::kError, message);
}

void FakeEnv::Log(LogPriority priority, const std::string& message) {
  if (priority == LogPriority::kError) log_lines.push_back(message);
  all_log_lines.emplace_back(priority, message);
}

Status FakeEnv::MayStartProgram(const std::string& path) {
  ++trust_checks;
  if (real_trust_check) return EnvWrapper::MayStartProgram(path);
  if (untrusted_reason.empty()) return {};
  return Failure{untrusted_reason, FailureCode::kRefused};
}

Status FakeEnv::MayTrustFile(const std::string& path) {
  ++file_trust_checks;
  if (untrusted_file_reason.empty()) return EnvWrapper::MayTrustFile(path);
  return Failure{untrusted_file_reason, FailureCode::kRefused};
}

Result<long> FakeEnv::Launch(const LaunchRequest& request) {
  if (!launch_error.empty()) return Failure{launch_error};
  launches.push_back(request);
  launched_pids.push_back(next_pid);
  return next_pid++;
}

std::vector<ChildEnd> FakeEnv::ReapChildren() {
  std::vector<ChildEnd> ended;
  ended.swap(ended_children);
  // Children a subclass started for real are collected for real.
  for (const ChildEnd& end : EnvWrapper::ReapChildren()) ended.push_back(end);
  return ended;
}

}  // namespace sh
