#include "schedule/schedule_file.h"

#include <sys/stat.h>

#include <string_view>
#include <utility>

#include "platform/env.h"

namespace sh {

std::string ScheduleFilePath(const std::string& folder) {
  return folder + "/" + kScheduleFileName;
}

std::optional<ScheduleFailure> TrustRefusal(uint32_t file_uid,
                                            uint32_t file_mode,
                                            uint32_t process_uid) {
  // The file says what to run as this user, so only this user may write it.
  if (file_uid != process_uid) {
    return ScheduleFailure{ScheduleCode::kUntrusted,
                           "owned by user " + std::to_string(file_uid) +
                               ", not by user " + std::to_string(process_uid)};
  }
  if (file_mode & S_IWOTH) {
    return ScheduleFailure{ScheduleCode::kUntrusted, "writable by others"};
  }
  return std::nullopt;
}

std::optional<ScheduleFailure> FileRefusal(const FileInfo& info,
                                           uint64_t max_bytes) {
  if (!info.exists) return std::nullopt;
  const char* kind = nullptr;
  switch (info.mode & S_IFMT) {
    case S_IFREG:
      if (info.size <= max_bytes) return std::nullopt;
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

bool MayTrustScheduleFile(uint32_t file_uid, uint32_t file_mode,
                          uint32_t process_uid, std::string* error) {
  const auto refusal = TrustRefusal(file_uid, file_mode, process_uid);
  if (refusal && error != nullptr) *error = refusal->Reason();
  return !refusal;
}

bool MayReadScheduleFile(const FileInfo& info, uint64_t max_bytes,
                         std::string* error) {
  const auto refusal = FileRefusal(info, max_bytes);
  if (refusal && error != nullptr) *error = refusal->Reason();
  return !refusal;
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
  std::string error;
  // With a schedule kept, the file is first read in small pieces that are
  // only digested: over an unchanged file the pass holds no copy of it (a
  // buffer of the file's size, kept or made afresh, would stay resident or
  // be faulted in every minute). A file that changed is then read whole.
  if (options.cache != nullptr && options.bytes == nullptr &&
      options.cache->has_schedule()) {
    bool read = false;
    const BytesDigest digest = DigestOfPieces([&](const auto& take) {
      read = env->ReadFileInPieces(path, kMaxScheduleFileBytes, take,
                                   &load.info, nullptr);
    });
    const bool trusted =
        options.untrusted_too ||
        !TrustRefusal(load.info.uid, load.info.mode, env->EffectiveUid());
    if (read && trusted) {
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
  if (!env->ReadFile(path, kMaxScheduleFileBytes, &bytes, &load.info, &error)) {
    // A socket cannot even be opened; look at what holds the name.
    if (!load.info.exists) load.info = env->Stat(path);
    if (!load.info.exists) {
      if (options.cache != nullptr) options.cache->Clear();
      return load;
    }
    if (auto refusal = FileRefusal(load.info, kMaxScheduleFileBytes)) {
      return refuse(std::move(*refusal));
    }
    return refuse({ScheduleCode::kUnreadable, error});
  }
  if (!options.untrusted_too) {
    if (auto refusal =
            TrustRefusal(load.info.uid, load.info.mode, env->EffectiveUid())) {
      return refuse(std::move(*refusal));
    }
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
