#include "schedule/schedule_file.h"

#include <sys/stat.h>

#include "platform/env.h"

namespace sh {

std::string ScheduleFilePath(const std::string& folder) {
  return folder + "/" + kScheduleFileName;
}

std::optional<std::string> UntrustedScheduleReason(uint32_t file_uid,
                                                   uint32_t file_mode,
                                                   uint32_t process_uid) {
  // The file says what to run as this user, so only this user may write it.
  if (file_uid != process_uid) {
    return "owned by user " + std::to_string(file_uid) + ", not by user " +
           std::to_string(process_uid);
  }
  if (file_mode & S_IWOTH) return std::string("writable by others");
  return std::nullopt;
}

std::unique_ptr<Plist> LoadScheduleFile(Env* env, const std::string& folder) {
  const std::string path = ScheduleFilePath(folder);
  std::string bytes;
  FileInfo info;
  std::string error;
  if (!env->ReadFile(path, kMaxScheduleFileBytes, &bytes, &info, &error)) {
    return nullptr;
  }
  if (std::optional<std::string> reason =
          UntrustedScheduleReason(info.uid, info.mode, env->EffectiveUid())) {
    env->Log("error in schedule file " + path + ": " + *reason);
    return nullptr;
  }
  std::unique_ptr<Plist> schedule = Plist::Parse(bytes);
  if (!schedule || !schedule->root().is_dictionary()) return nullptr;
  return schedule;
}

std::optional<std::string_view> JobTimeSpec(PlistNode job) {
  return job.Find("time").string_value();
}

}  // namespace sh
