// The folder layout the tests and benchmarks stage below one root: a home
// with its Application Support, and the helper's bundle inside a host's.
#ifndef SCHEDULEHELPER_TESTING_STAGED_LAYOUT_H_
#define SCHEDULEHELPER_TESTING_STAGED_LAYOUT_H_

#include <string>

#include "platform/path.h"
#include "platform/posix_env.h"

namespace sh {

// Home is `root`/home, Application Support `root`/home/.local/share, the
// bundle `root`/Host.app/Contents/Library/LoginItems/ScheduleHelper.app;
// no runtime folder; the week starts on Sunday.
inline PosixEnv::Options StagedLayoutOptions(const std::string& root) {
  PosixEnv::Options options;
  options.home = AppendPathComponent(root, "home");
  options.app_support_root = AppendPathComponent(root, "home/.local/share");
  options.bundle_path = AppendPathComponent(
      root, "Host.app/Contents/Library/LoginItems/ScheduleHelper.app");
  options.runtime_root = "";  // the lock goes into the support folder
  options.first_weekday = 0;
  return options;
}

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_STAGED_LAYOUT_H_
