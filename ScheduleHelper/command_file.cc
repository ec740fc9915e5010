#include "command_file.h"

#include <cstdint>
#include <limits>
#include <string>

#include "platform/env.h"
#include "platform/path.h"

namespace sh {
namespace {

// The job folder as the host names it; "%@" stands for the application id.
// The three ".." climb from a sandbox container's Data folder to Library.
constexpr std::string_view kFolderPattern =
    "~/../../../Group Containers/Q5ZK8WT3NX.%@.scheduleGroup/job";
constexpr std::string_view kIdPlaceholder = "%@";

std::string FileNameForNumber(int32_t number) {
  return std::to_string(number) + ".cmd";
}

// Offset of the first byte that breaks UTF-8, or npos when there is none.
size_t FirstInvalidUtf8Byte(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    // The allowed range of the second byte narrows for the leads whose
    // sequences could otherwise be overlong, a surrogate or above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (bytes.size() - i < length) return i;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      if (c < min || c > max) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

// The lowest number from `start` at whose path nothing exists, or nullopt
// when every number up to the largest is taken.
std::optional<int32_t> FirstFreeNumber(Env* env, const std::string& folder,
                                       int32_t start) {
  for (int32_t number = start;; ++number) {
    if (!env->FileExists(
            AppendPathComponent(folder, FileNameForNumber(number))))
      return number;
    if (number == std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
}

bool Fail(Env* env, const std::string& reason) {
  env->Log(kWriteErrorPrefix + reason);
  return false;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  return FirstInvalidUtf8Byte(bytes) == std::string_view::npos;
}

std::optional<std::string> CommandFolderPath(Env* env, ServerType type) {
  const char* app_id = AppIDByServerType(type);
  if (app_id == nullptr) return std::nullopt;
  std::string folder(kFolderPattern);
  folder.replace(folder.find(kIdPlaceholder), kIdPlaceholder.size(), app_id);
  return ExpandTilde(folder, env->HomeFolder());
}

bool WriteCommandFile(Env* env, ServerType type, std::string_view text,
                      std::string* written_path) {
  // Without an id the container name would lack it and name a folder no
  // host reads.
  std::optional<std::string> folder = CommandFolderPath(env, type);
  if (!folder) {
    return Fail(env, "no application identifier for server type " +
                         std::to_string(type));
  }
  // The host reads the file as text; bytes that are not UTF-8 are no text.
  const size_t bad_byte = FirstInvalidUtf8Byte(text);
  if (bad_byte != std::string_view::npos) {
    return Fail(env, "the command text is not valid UTF-8 (at byte " +
                         std::to_string(bad_byte) + ")");
  }
  // An unexpanded "~" would make a folder below the working folder.
  if (folder->empty() || (*folder)[0] == '~') {
    return Fail(env, "no home folder to place the job folder in");
  }

  // Probing comes before the folder exists: a missing folder gives 1.
  std::optional<int32_t> number = FirstFreeNumber(env, *folder, 1);
  std::string error;
  if (!env->CreateDirectories(*folder, &error)) {
    return Fail(env, *folder + ": " +
                         (error.empty() ? "cannot create the folder" : error));
  }
  // Another writer may take the number between the probe and the create;
  // the exclusive create notices, and the next free number is tried. Every
  // round moves the number up, so this ends.
  while (number) {
    const std::string path =
        AppendPathComponent(*folder, FileNameForNumber(*number));
    bool already_exists = false;
    error.clear();
    if (env->CreateFileExclusive(path, text, &error, &already_exists)) {
      if (written_path != nullptr) *written_path = path;
      return true;
    }
    if (!already_exists) {
      return Fail(
          env, path + ": " + (error.empty() ? "cannot write the file" : error));
    }
    if (*number == std::numeric_limits<int32_t>::max()) break;
    number = FirstFreeNumber(env, *folder, *number + 1);
  }
  return Fail(env, "no free file number in " + *folder);
}

}  // namespace sh
