#include "testing/staged_layout.h"

#include <optional>

#include "SHAppDelegate.h"
#include "edition/support_folders.h"
#include "platform/path.h"
#include "schedule/schedule_file.h"
#include "testing/failure.h"

namespace sh {

PosixEnv::Options StagedLayoutOptions(const std::string& root) {
  PosixEnv::Options options;
  options.home = AppendPathComponent(root, "home");
  options.app_support_root = AppendPathComponent(root, "home/.local/share");
  options.bundle_path = AppendPathComponent(
      root, "Host.app/Contents/Library/LoginItems/ScheduleHelper.app");
  options.runtime_root = "";  // the lock goes into the support folder
  options.first_weekday = 0;
  return options;
}

StagedHost StageHost(Env* env, ServerType type) {
  StagedHost staged;
  staged.support_folder =
      CorvadaApplicationSupportFolder(env, type).value_or("");
  if (staged.support_folder.empty()) {
    KitFailure("no support folder for server type " + std::to_string(type));
  }
  staged.schedule_path = ScheduleFilePath(staged.support_folder);
  const Result<std::string> host = HostExecutablePath(env, type);
  if (!host) KitFailure("no host executable: " + host.error());
  staged.host_path = *host;
  std::vector<std::string> components = PathComponents(*host);
  components.pop_back();
  const std::string macos = PathWithComponents(components);
  // Writable by the test's user alone, as a host must be.
  if (Status made = env->CreateFolders(macos, 0755); !made) {
    KitFailure("cannot create " + macos + ": " + made.error());
  }
  return staged;
}

}  // namespace sh
