// An Env that hands every call to another Env, so that a subclass replaces
// only what it changes and everything else keeps the target's behaviour
// (never a default of its own that would reach the real system unasked).
#ifndef SCHEDULEHELPER_PLATFORM_ENV_WRAPPER_H_
#define SCHEDULEHELPER_PLATFORM_ENV_WRAPPER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/result.h"

namespace sh {

class EnvWrapper : public Env {
 public:
  // `target` is not owned and must outlive the wrapper. It is only stored
  // here, so a subclass may pass a member it has not built yet.
  explicit EnvWrapper(Env* target) : target_(target) {}

  Env* target() const { return target_; }

  int64_t NowMicros() override { return target_->NowMicros(); }
  int64_t MonotonicMicros() override { return target_->MonotonicMicros(); }
  void SleepForMicros(int64_t micros) override {
    target_->SleepForMicros(micros);
  }
  LocalTime ToLocalTime(int64_t micros) override {
    return target_->ToLocalTime(micros);
  }
  int FirstWeekday() override { return target_->FirstWeekday(); }
  TimeSettings DescribeTimeSettings() override {
    return target_->DescribeTimeSettings();
  }
  void Log(const std::string& message) override { target_->Log(message); }
  void Log(LogPriority priority, const std::string& message) override {
    target_->Log(priority, message);
  }
  bool FileExists(const std::string& path) override {
    return target_->FileExists(path);
  }
  FileInfo Stat(const std::string& path) override {
    return target_->Stat(path);
  }
  Status CreateFolders(const std::string& path, uint32_t mode) override {
    return target_->CreateFolders(path, mode);
  }
  Status ReadFile(const std::string& path, uint64_t max_bytes,
                  std::string* contents, FileInfo* info) override {
    return target_->ReadFile(path, max_bytes, contents, info);
  }
  Status ReadFileInPieces(const std::string& path, uint64_t max_bytes,
                          const std::function<void(std::string_view)>& take,
                          FileInfo* info) override {
    return target_->ReadFileInPieces(path, max_bytes, take, info);
  }
  Status ReadFolder(
      const std::string& path,
      const std::function<void(std::string_view)>& visit) override {
    return target_->ReadFolder(path, visit);
  }
  Result<std::unique_ptr<PendingFile>> WritePendingFile(
      const std::string& folder, std::string_view bytes) override {
    return target_->WritePendingFile(folder, bytes);
  }
  Status ReplacePrivateFile(const std::string& path,
                            std::string_view bytes) override {
    return target_->ReplacePrivateFile(path, bytes);
  }
  Status AppendToFile(const std::string& path, uint64_t expected_size,
                      std::string_view bytes) override {
    return target_->AppendToFile(path, expected_size, bytes);
  }
  uint32_t EffectiveUid() override { return target_->EffectiveUid(); }
  Status MayUseFolder(const std::string& path) override {
    return target_->MayUseFolder(path);
  }
  Status MayTrustFile(const std::string& path) override {
    return target_->MayTrustFile(path);
  }
  Result<std::string> HomeFolder() override { return target_->HomeFolder(); }
  Result<std::string> ApplicationSupportFolder() override {
    return target_->ApplicationSupportFolder();
  }
  std::string RuntimeFolder() override { return target_->RuntimeFolder(); }
  std::string BundlePath() override { return target_->BundlePath(); }
  Status MayStartProgram(const std::string& path) override {
    return target_->MayStartProgram(path);
  }
  Result<long> Launch(const LaunchRequest& request) override {
    return target_->Launch(request);
  }
  std::vector<ChildEnd> ReapChildren() override {
    return target_->ReapChildren();
  }

 private:
  Env* const target_;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_ENV_WRAPPER_H_
