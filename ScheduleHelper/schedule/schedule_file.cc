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

std::optional<Schedule> LoadScheduleFile(Env* env, const std::string& folder) {
  const std::string path = ScheduleFilePath(folder);
  std::string bytes;
  FileInfo info;
  std::string error;
  if (!env->ReadFile(path, kMaxScheduleFileBytes, &bytes, &info, &error)) {
    // Too large to read is a limit of ours; anything else is no file.
    if (info.exists && !info.is_directory &&
        info.size > kMaxScheduleFileBytes) {
      env->Log("error in schedule file " + path + ": larger than " +
               std::to_string(kMaxScheduleFileBytes) + " bytes");
    }
    return std::nullopt;
  }
  if (std::optional<std::string> reason =
          UntrustedScheduleReason(info.uid, info.mode, env->EffectiveUid())) {
    env->Log("error in schedule file " + path + ": " + *reason);
    return std::nullopt;
  }
  ScheduleRead read = ReadSchedule(std::move(bytes));
  if (read.status == ScheduleRead::Status::kRefused) {
    env->Log("error in schedule file " + path + ": " + read.reason);
  }
  return std::move(read.schedule);
}

}  // namespace sh
