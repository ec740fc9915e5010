#include "schedule/schedule_file.h"

#include <sys/stat.h>

#include "platform/env.h"
#include "platform/log.h"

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

std::optional<std::string> RefusedScheduleReason(const FileInfo& info,
                                                 uint64_t max_bytes) {
  if (!info.exists) return std::nullopt;
  const char* kind = nullptr;
  switch (info.mode & S_IFMT) {
    case S_IFREG:
      if (info.size <= max_bytes) return std::nullopt;
      return "larger than " + std::to_string(max_bytes) + " bytes (" +
             std::to_string(info.size) + ")";
    case S_IFDIR:
      kind = "a folder";
      break;
    case S_IFIFO:
      kind = "a FIFO";
      break;
    case S_IFSOCK:
      kind = "a socket";
      break;
    case S_IFCHR:
    case S_IFBLK:
      kind = "a device";
      break;
    default:
      kind = "of an unknown kind";
  }
  return std::string("not a regular file but ") + kind;
}

std::unique_ptr<Plist> LoadScheduleFile(Env* env, const std::string& folder) {
  const std::string path = ScheduleFilePath(folder);
  std::string bytes;
  FileInfo info;
  std::string error;
  if (!env->ReadFile(path, kMaxScheduleFileBytes, &bytes, &info, &error)) {
    // A socket cannot even be opened; look at what holds the name.
    if (!info.exists) info = env->Stat(path);
    if (std::optional<std::string> reason =
            RefusedScheduleReason(info, kMaxScheduleFileBytes)) {
      env->Log("error in schedule file " + QuoteForLog(path) + ": " + *reason);
    }
    return nullptr;
  }
  if (std::optional<std::string> reason =
          UntrustedScheduleReason(info.uid, info.mode, env->EffectiveUid())) {
    env->Log("error in schedule file " + QuoteForLog(path) + ": " + *reason);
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
