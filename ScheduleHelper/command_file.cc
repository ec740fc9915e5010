#include "command_file.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/path.h"
#include "platform/result.h"

namespace sh {
namespace {

// The job folder as the host names it, around the application id. The
// three ".." climb from a sandbox container's Data folder to Library.
constexpr std::string_view kFolderBeforeId =
    "~/../../../Group Containers/Q5ZK8WT3NX.";
constexpr std::string_view kFolderAfterId = ".scheduleGroup/job";
// The same folder for a home that is no container: its own Library.
constexpr std::string_view kHomeFolderBeforeId =
    "~/Library/Group Containers/Q5ZK8WT3NX.";

// True when `home` is "<home>/Library/Containers/<id>/Data", where the three
// ".." steps lead to "<home>/Library" and nowhere else.
bool IsContainerDataFolder(const std::string& home) {
  const std::vector<std::string> parts = PathComponents(home);
  if (parts.empty() || parts[0] != "/") return false;
  for (const std::string& part : parts) {
    if (part == "." || part == "..") return false;
  }
  const size_t n = parts.size();
  return n >= 5 && parts[n - 4] == "Library" && parts[n - 3] == "Containers" &&
         parts[n - 1] == "Data";
}

// `path` with each ".." taking away the folder before it, for log lines:
// the folder a reader would look for.
std::string ResolvedForLog(const std::string& path) {
  std::vector<std::string> kept;
  for (std::string& part : PathComponents(path)) {
    if (part == ".." && !kept.empty() && kept.back() == "/") {
      continue;  // "/.." is "/"
    } else if (part == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (part != ".") {
      kept.push_back(std::move(part));
    }
  }
  return PathWithComponents(kept);
}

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

// The number `name` stands for when it is "N.cmd" with N in decimal, from
// 1 and without leading zeros; 0 for any other name.
int32_t NumberOfName(std::string_view name) {
  constexpr std::string_view kSuffix = ".cmd";
  if (name.size() <= kSuffix.size() ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return 0;
  }
  const std::string_view digits = name.substr(0, name.size() - kSuffix.size());
  if (digits[0] < '1' || digits[0] > '9') return 0;
  int64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
    if (number > std::numeric_limits<int32_t>::max()) return 0;
  }
  return static_cast<int32_t>(number);
}

// The numbers whose names were taken when the folder was read.
class TakenNumbers {
 public:
  // Reads `folder` once. A folder that cannot be read counts as empty: the
  // exclusive link still refuses every name that is taken.
  TakenNumbers(Env* env, const std::string& folder) {
    std::vector<int32_t> numbers;
    size_t names = 0;
    (void)env->ReadFolder(folder, [&](std::string_view name) {
      ++names;
      const int32_t number = NumberOfName(name);
      if (number != 0) numbers.push_back(number);
    });
    // With k names the lowest free number is at most k + 1: those below go
    // in a bitmap, the rare ones above in a sorted list.
    low_.assign(names + 2, false);
    for (int32_t number : numbers) {
      if (static_cast<size_t>(number) < low_.size()) {
        low_[number] = true;
      } else {
        high_.push_back(number);
      }
    }
    std::sort(high_.begin(), high_.end());
  }

  // The lowest number from `start` not seen taken; nullopt past the
  // largest number.
  std::optional<int32_t> FirstFree(int64_t start) const {
    int64_t number = start;
    while (number < static_cast<int64_t>(low_.size()) && low_[number]) {
      ++number;
    }
    auto it = std::lower_bound(high_.begin(), high_.end(), number);
    while (it != high_.end() && *it == number) {
      ++number;
      ++it;
    }
    if (number > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(number);
  }

 private:
  std::vector<bool> low_;      // by number, up to k + 1; [0] unused
  std::vector<int32_t> high_;  // taken numbers above that, sorted
};

bool Fail(Env* env, const std::string& reason) {
  env->Log(kWriteErrorPrefix + reason);
  return false;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  return FirstInvalidUtf8Byte(bytes) == std::string_view::npos;
}

Result<std::string> CommandFolderPath(Env* env, ServerType type) {
  // Without an id the container name would lack it and name a folder no
  // host reads.
  const char* app_id = AppIDByServerType(type);
  if (app_id == nullptr) {
    return Failure{"no application identifier for server type " +
                   std::to_string(type)};
  }
  // An unexpanded "~" would make a folder below the working folder.
  Result<std::string> home = env->HomeFolder();
  if (!home) return Failure{"no home folder to place the job folder in"};
  // Outside a container the ".." steps would climb out of the home, to a
  // folder of the whole machine: there the home's own Library is used.
  const std::string_view before =
      IsContainerDataFolder(*home) ? kFolderBeforeId : kHomeFolderBeforeId;
  // Appended piece by piece: one buffer, never a copy within itself.
  std::string folder;
  folder.reserve(before.size() + std::string_view(app_id).size() +
                 kFolderAfterId.size());
  folder.append(before).append(app_id).append(kFolderAfterId);
  return ExpandTilde(folder, *home);
}

bool WriteCommandFile(Env* env, ServerType type, std::string_view text,
                      std::string* written_path) {
  Result<std::string> folder = CommandFolderPath(env, type);
  // A missing id is told before bad text, bad text before a missing home.
  if (!folder && AppIDByServerType(type) == nullptr) {
    return Fail(env, folder.error());
  }
  // The host reads the file as text; bytes that are not UTF-8 are no text.
  const size_t bad_byte = FirstInvalidUtf8Byte(text);
  if (bad_byte != std::string_view::npos) {
    return Fail(env, "the command text is not valid UTF-8 (at byte " +
                         std::to_string(bad_byte) + ")");
  }
  if (!folder) return Fail(env, folder.error());

  // Folders and files made in a folder of another user's (root with a
  // user's HOME) would belong to this one, out of that user's reach.
  if (Status usable = env->MayUseFolder(*folder); !usable) {
    return Fail(env, ResolvedForLog(*folder) + ": " + usable.error());
  }
  if (Status made = env->CreateFolders(*folder, kPrivateFolderMode); !made) {
    return Fail(env, ResolvedForLog(*folder) + ": " + made.error());
  }
  const TakenNumbers taken(env, *folder);
  std::optional<int32_t> number = taken.FirstFree(1);
  if (!number) {
    return Fail(env, "no free file number in " + ResolvedForLog(*folder));
  }
  std::string path = AppendPathComponent(*folder, FileNameForNumber(*number));
  // The text is written in full before any name leads to it, so the host,
  // watching the folder, never opens a command file that is not whole.
  Result<std::unique_ptr<PendingFile>> file =
      env->WritePendingFile(*folder, text);
  if (!file) return Fail(env, ResolvedForLog(path) + ": " + file.error());
  // Another writer may take the number between the reading of the folder
  // and the link; the link then fails, and the next free number is tried.
  // Every round moves the number up, so this ends.
  for (;;) {
    const Status published = (*file)->Publish(path);
    if (published) {
      if (written_path != nullptr) *written_path = path;
      return true;
    }
    if (published.code() != FailureCode::kExists) {
      return Fail(env, ResolvedForLog(path) + ": " + published.error());
    }
    number = taken.FirstFree(static_cast<int64_t>(*number) + 1);
    if (!number) {
      return Fail(env, "no free file number in " + ResolvedForLog(*folder));
    }
    path = AppendPathComponent(*folder, FileNameForNumber(*number));
  }
}

}  // namespace sh
