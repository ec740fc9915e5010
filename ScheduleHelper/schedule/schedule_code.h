// How a read of the schedule file ends when it gives no schedule: a code
// that tools and tests match, and the reason text derived from it.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_CODE_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_CODE_H_

#include <cstdint>
#include <string>

namespace sh {

enum class ScheduleCode : uint8_t {
  // The bytes hold no schedule.
  kNotAPlist,          // XML that is no property list; detail says what
  kIncomplete,         // XML that ends before its plist element does
  kDamaged,            // a binary file whose trailer or an object is broken
  kMalformed,          // a binary file whose objects do not make a tree
  kRootNotDictionary,  // a property list whose root is no dictionary
  kOutOfMemory,
  // Beyond a limit of the reader.
  kTooLarge,
  kTooDeep,
  kTooManyValues,
  // The file itself, before a byte is read.
  kNotRegularFile,  // a folder, FIFO, socket or device
  kUntrusted,       // another user's, or writable by others
  kUnreadable,      // cannot be read (detail: the system's reason)
  // Not read to its end: the process is stopping (ReaderLimits::stop).
  kStopped,
};

// The code as tools print it: "not-a-plist", "too-deep", ...
const char* CodeName(ScheduleCode code);

// Whether the helper says so when it meets the code: a file beyond a limit
// or one it may not trust is refused aloud; one that is simply no schedule
// is silent.
bool IsRefusal(ScheduleCode code);

// A code with its detail: for kNotAPlist and kMalformed what is wrong, for
// kNotRegularFile what the file is, for kUntrusted why, for the limits the
// limit ("4000 bytes", "512").
struct ScheduleFailure {
  ScheduleCode code = ScheduleCode::kNotAPlist;
  std::string detail;

  // "nested deeper than 512 levels", "not a property list: <detail>", ...
  std::string Reason() const;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_CODE_H_
