// The folder layout the tests, benchmarks and fuzz targets stage below one
// root: a home with its Application Support, and the helper's bundle
// inside a host's bundle.
#ifndef SCHEDULEHELPER_TESTING_STAGED_LAYOUT_H_
#define SCHEDULEHELPER_TESTING_STAGED_LAYOUT_H_

#include <string>

#include "edition/edition.h"
#include "platform/env.h"
#include "platform/posix_env.h"

namespace sh {

// The edition the tests build for, as the helper takes it.
inline ServerType MySqlEdition() { return 1; }

// That edition's support folder in a staged layout, below its root.
inline constexpr char kProductFolder[] =
    "home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL";

// Home is `root`/home, Application Support `root`/home/.local/share, the
// bundle `root`/Host.app/Contents/Library/LoginItems/ScheduleHelper.app;
// no runtime folder; the week starts on Sunday.
PosixEnv::Options StagedLayoutOptions(const std::string& root);

// Where one edition's files lie in a staged layout.
struct StagedHost {
  std::string support_folder;  // the edition's, created
  std::string schedule_path;   // in support_folder; not written
  std::string host_path;       // the host's executable; not written, but its
                               // folder is created
};

// Finds the edition's folders through `env` (an Env over a staged layout)
// and creates them; a failure is a KitFailure.
StagedHost StageHost(Env* env, ServerType type);

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_STAGED_LAYOUT_H_
