// How a read of the schedule file ends when it gives no schedule: a code
// that tools and tests match, and the reason text derived from it.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_CODE_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_CODE_H_

#include <cstdint>
#include <span>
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

// All there is to know about a code, in one row.
struct ScheduleCodeRow {
  ScheduleCode code;
  const char* name;  // as tools print it: "not-a-plist", "too-deep", ...
  // Whether the helper says so when it meets the code: a file beyond a
  // limit or one it may not trust is refused aloud; one that is simply no
  // schedule is silent.
  bool refusal;
  // The reason, with "{}" standing for the detail.
  const char* words;
  // The reason when the detail is empty; null: `words` all the same.
  const char* words_without_detail;
};

// One row per code, in the enumerators' order.
std::span<const ScheduleCodeRow> ScheduleCodeTable();

// The code's row.
const ScheduleCodeRow& RowOf(ScheduleCode code);

// The code as tools print it: "not-a-plist", "too-deep", ...
inline const char* CodeName(ScheduleCode code) { return RowOf(code).name; }

// See ScheduleCodeRow::refusal.
inline bool IsRefusal(ScheduleCode code) { return RowOf(code).refusal; }

// A code with its detail: for kNotAPlist and kMalformed what is wrong, for
// kNotRegularFile what the file is, for kUntrusted why, for the limits the
// limit ("4000 bytes", "512"). An XML file that is no property list also
// says where its reader stopped, counted from 1 as editors do (0: nowhere).
struct ScheduleFailure {
  ScheduleCode code = ScheduleCode::kNotAPlist;
  std::string detail;
  uint64_t line = 0, column = 0;

  // "nested deeper than 512 levels", "not a property list: <detail> at
  // line L, column C", ...
  std::string Reason() const;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_CODE_H_
