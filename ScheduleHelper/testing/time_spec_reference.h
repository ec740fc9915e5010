// The time rules read the plain way, for checking the helper's compiled
// judging: every field expanded to its decimal strings, then compared with
// the snapshot's strings. Numbers are read by the C library's strtoll, not
// by the helper's reader. Slow on purpose; tests and fuzz targets only.
#ifndef SCHEDULEHELPER_TESTING_TIME_SPEC_REFERENCE_H_
#define SCHEDULEHELPER_TESTING_TIME_SPEC_REFERENCE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/time_spec.h"

namespace sh::reference {

// The decimal strings `field` allows at `position`, in order, repeats kept.
std::vector<std::string> ExpandField(std::optional<std::string_view> field,
                                     int position);

// Whether every field of `time_spec` is exactly "*" or lists the
// snapshot's string; fields are cut at every single space, parts past the
// fifth ignored, a missing one allowing nothing.
bool IsDue(std::optional<std::string_view> time_spec,
           const ScheduleSnapshot& snapshot);

}  // namespace sh::reference

#endif  // SCHEDULEHELPER_TESTING_TIME_SPEC_REFERENCE_H_
