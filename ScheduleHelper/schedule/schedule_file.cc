#include "schedule/schedule_file.h"

#include <sys/stat.h>

#include <utility>

#include "platform/env.h"
#include "platform/log.h"

namespace sh {

std::string ScheduleFilePath(const std::string& folder) {
  return folder + "/" + kScheduleFileName;
}

namespace {

bool Refuse(std::string* error, std::string reason) {
  if (error != nullptr) *error = std::move(reason);
  return false;
}

}  // namespace

bool MayTrustScheduleFile(uint32_t file_uid, uint32_t file_mode,
                          uint32_t process_uid, std::string* error) {
  // The file says what to run as this user, so only this user may write it.
  if (file_uid != process_uid) {
    return Refuse(error, "owned by user " + std::to_string(file_uid) +
                             ", not by user " + std::to_string(process_uid));
  }
  if (file_mode & S_IWOTH) return Refuse(error, "writable by others");
  return true;
}

bool MayReadScheduleFile(const FileInfo& info, uint64_t max_bytes,
                         std::string* error) {
  if (!info.exists) return true;
  const char* kind = nullptr;
  switch (info.mode & S_IFMT) {
    case S_IFREG:
      if (info.size <= max_bytes) return true;
      return Refuse(error, "larger than " + std::to_string(max_bytes) +
                               " bytes (" + std::to_string(info.size) + ")");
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
  return Refuse(error, std::string("not a regular file but ") + kind);
}

std::optional<Schedule> LoadScheduleFile(Env* env, const std::string& folder,
                                         ScheduleCache* cache) {
  const std::string path = ScheduleFilePath(folder);
  std::string bytes;
  FileInfo info;
  std::string error;
  bool readable =
      env->ReadFile(path, kMaxScheduleFileBytes, &bytes, &info, &error);
  if (!readable) {
    // A socket cannot even be opened; look at what holds the name.
    if (!info.exists) info = env->Stat(path);
    std::string refused;
    if (!MayReadScheduleFile(info, kMaxScheduleFileBytes, &refused)) {
      env->Log("error in schedule file " + QuoteForLog(path) + ": " + refused);
    }
  } else if (std::string untrusted; !MayTrustScheduleFile(
                 info.uid, info.mode, env->EffectiveUid(), &untrusted)) {
    env->Log("error in schedule file " + QuoteForLog(path) + ": " + untrusted);
    readable = false;
  }
  if (!readable) {
    // Nothing is kept of a file that is gone or refused.
    if (cache != nullptr) cache->Clear();
    return std::nullopt;
  }
  ScheduleRead read = cache != nullptr ? cache->Read(std::move(bytes))
                                       : ReadSchedule(std::move(bytes));
  if (read.status == ScheduleRead::Status::kRefused) {
    env->Log("error in schedule file " + QuoteForLog(path) + ": " +
             read.reason);
  }
  return std::move(read.schedule);
}

const Schedule* UnchangedScheduleTables(Env* env, const std::string& folder,
                                        const ScheduleCache& cache) {
  if (!cache.has_tables()) return nullptr;
  PieceDigest digest;
  FileInfo info;
  if (!env->ReadFileInPieces(
          ScheduleFilePath(folder), kMaxScheduleFileBytes,
          [&digest](std::string_view piece) { digest.Add(piece); }, &info,
          nullptr) ||
      !MayTrustScheduleFile(info.uid, info.mode, env->EffectiveUid(),
                            nullptr)) {
    return nullptr;
  }
  return cache.TablesFor(digest.Finish());
}

}  // namespace sh
