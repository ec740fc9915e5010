#include "schedule/schedule_file.h"

#include <sys/stat.h>

#include <string_view>
#include <utility>

#include "platform/env.h"

namespace sh {

std::string ScheduleFilePath(const std::string& folder) {
  return folder + "/" + kScheduleFileName;
}

ScheduleStatus MayTrustSchedule(Env* env, const std::string& path,
                                const FileInfo& info, ScheduleCache* cache) {
  // The file says what to run as this user, so only this user (or root)
  // may write it. What was read is judged first, from its own stat; the
  // walk of the folders above says why and judges them.
  const uint32_t user = env->EffectiveUid();
  const bool file_fine = (info.uid == user || info.uid == 0) &&
                         (info.mode & (S_IWGRP | S_IWOTH)) == 0;
  if (file_fine && cache != nullptr && cache->Trusts(info)) return {};
  Status walked = env->MayTrustFile(path);
  std::string reason = walked.error();
  if (walked) {
    if (file_fine) {
      if (cache != nullptr) cache->Trust(info);
      return {};
    }
    // Changed between the read and the walk: what was read is refused.
    reason = info.uid != user && info.uid != 0
                 ? "owned by user " + std::to_string(info.uid)
             : (info.mode & S_IWOTH) ? "writable by others"
                                     : "writable by its group";
  }
  return ScheduleFailure{ScheduleCode::kUntrusted, std::move(reason)};
}

ScheduleStatus MayReadAsSchedule(const FileInfo& info, uint64_t max_bytes) {
  if (!info.exists) return {};
  const char* kind = nullptr;
  switch (info.mode & S_IFMT) {
    case S_IFREG:
      if (info.size <= max_bytes) return {};
      return ScheduleFailure{ScheduleCode::kTooLarge,
                             std::to_string(max_bytes) + " bytes (" +
                                 std::to_string(info.size) + ")"};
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
  return ScheduleFailure{ScheduleCode::kNotRegularFile, kind};
}

ScheduleLoad LoadSchedule(Env* env, const std::string& path,
                          const LoadOptions& options) {
  ScheduleLoad load;
  auto refuse = [&](ScheduleFailure failure) {
    // Nothing is kept of a file that is gone or refused.
    if (options.cache != nullptr) options.cache->Clear();
    load.state = ScheduleLoad::State::kRefused;
    load.failure = std::move(failure);
    return load;
  };
  // With a schedule kept, the file is first read in small pieces that are
  // only digested: over an unchanged file the pass holds no copy of it (a
  // buffer of the file's size, kept or made afresh, would stay resident or
  // be faulted in every minute). A file that changed is then read whole.
  if (options.cache != nullptr && options.bytes == nullptr &&
      options.cache->has_schedule()) {
    bool read = false;
    const BytesDigest digest = DigestOfPieces([&](const auto& take) {
      read =
          env->ReadFileInPieces(path, kMaxScheduleFileBytes, take, &load.info)
              .ok();
    });
    // Judged as a whole read would be; an unchanged file the last load
    // trusted is not walked again.
    if (read && (options.untrusted_too ||
                 MayTrustSchedule(env, path, load.info, options.cache))) {
      load.schedule = options.cache->Reuse(digest);
      if (load.schedule) {
        load.state = ScheduleLoad::State::kSchedule;
        return load;
      }
    }
    load.info = FileInfo();
  }
  std::string own_bytes;
  std::string& bytes = options.bytes != nullptr ? *options.bytes : own_bytes;
  if (Status read =
          env->ReadFile(path, kMaxScheduleFileBytes, &bytes, &load.info);
      !read) {
    // A socket cannot even be opened; look at what holds the name.
    if (!load.info.exists) load.info = env->Stat(path);
    if (!load.info.exists) {
      if (options.cache != nullptr) options.cache->Clear();
      return load;
    }
    ScheduleStatus readable =
        MayReadAsSchedule(load.info, kMaxScheduleFileBytes);
    if (!readable) return refuse(std::move(readable).failure());
    return refuse({ScheduleCode::kUnreadable, read.error()});
  }
  if (!options.untrusted_too) {
    ScheduleStatus trusted =
        MayTrustSchedule(env, path, load.info, options.cache);
    if (!trusted) return refuse(std::move(trusted).failure());
  }
  ReaderLimits limits;
  limits.stop = options.stop;
  if (options.cache != nullptr) {
    load.schedule = options.cache->Read(bytes, &load.failure, limits);
  } else {
    ScheduleRead read = ReadSchedule(bytes, limits);
    if (read.schedule) {
      load.schedule =
          std::make_shared<const Schedule>(std::move(*read.schedule));
    } else {
      load.failure = std::move(read.failure);
    }
  }
  load.state = load.schedule ? ScheduleLoad::State::kSchedule
                             : ScheduleLoad::State::kRefused;
  return load;
}

}  // namespace sh
