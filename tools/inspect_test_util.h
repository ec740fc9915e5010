// What the schedule-inspect unit tests share beyond the test kit: Env
// options, minutes and schedule text.
#ifndef TOOLS_INSPECT_TEST_UTIL_H_
#define TOOLS_INSPECT_TEST_UTIL_H_

#include <string>

#include "common.h"
#include "platform/posix_env.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace sh::inspect {

inline PosixEnv::Options OptionsWith(
    int first_weekday, const std::string& bundle = "/nonexistent") {
  PosixEnv::Options options;
  options.first_weekday = first_weekday;
  options.bundle_path = bundle;
  return options;
}

inline LocalMinute Minute(int y, int mo, int d, int h, int mi) {
  return {y, mo, d, h, mi};
}

// A schedule as XML text, for the check tests.
inline std::string ScheduleXml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict>" +
         body + "</dict></plist>\n";
}

}  // namespace sh::inspect

#endif  // TOOLS_INSPECT_TEST_UTIL_H_
