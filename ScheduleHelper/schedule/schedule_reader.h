// The schedule file's bytes → a Schedule, or the code of why not. Binary
// property lists are read straight from the bytes (plist/binary_reader),
// XML ones through expat (plist/xml_reader); both feed a ScheduleBuilder.
// Nothing of the file is built as a tree, and both readers are bounded by
// construction: every length, reference and nesting level is checked where
// it is met, nothing recurses, and a value shared by many references is
// read once.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_READER_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_READER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "schedule/schedule.h"
#include "schedule/schedule_code.h"

namespace sh {

// Limits of the reader. A file beyond one of them is refused, and the pass
// says so (unlike a file that is simply no property list).
// The whole file is held in memory during a pass; 64 MiB is some 600,000
// jobs, far above any real schedule.
inline constexpr uint64_t kMaxScheduleBytes = 64ull << 20;
// Offsets into the file, object numbers and texts are kept in 32 bits.
static_assert(kMaxScheduleBytes < (1ull << 31));
// A schedule needs four levels (root, Jobs, job, command).
inline constexpr int kMaxScheduleDepth = 512;
// Values met in the file (XML elements, binary objects reached), each
// counted once however often it is referenced.
inline constexpr uint64_t kMaxScheduleValues = 8000000;

// The limits a read holds a file to (tests make them small).
struct ReaderLimits {
  uint64_t bytes = kMaxScheduleBytes;
  int depth = kMaxScheduleDepth;
  uint64_t values = kMaxScheduleValues;
};

// The outcome of a read: a schedule, or why there is none.
struct ScheduleRead {
  std::optional<Schedule> schedule;
  ScheduleFailure failure;  // without a schedule

  ScheduleCode code() const { return failure.code; }
  std::string reason() const { return failure.Reason(); }
  // Beyond a limit of the reader (which the helper says).
  bool refused() const { return !schedule && IsRefusal(failure.code); }

  static ScheduleRead Of(Schedule schedule) {
    ScheduleRead read;
    read.schedule = std::move(schedule);
    return read;
  }
  static ScheduleRead Failed(ScheduleCode code, std::string detail = "") {
    ScheduleRead read;
    read.failure = {code, std::move(detail)};
    return read;
  }
};

// Reads a whole schedule file; the result keeps nothing of `bytes`.
ScheduleRead ReadSchedule(std::string_view bytes,
                          const ReaderLimits& limits = {});

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_READER_H_
