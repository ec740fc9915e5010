// Binary property lists read straight from the bytes into a schedule: the
// trailer, the offset table, one walk over every object the root reaches
// (which holds the file to the reader's limits), then the jobs.
#ifndef SCHEDULEHELPER_SCHEDULE_PLIST_BINARY_READER_H_
#define SCHEDULEHELPER_SCHEDULE_PLIST_BINARY_READER_H_

#include <string_view>

#include "schedule/schedule_reader.h"

namespace sh {

// Whether `bytes` start as a binary property list does.
bool IsBinaryPlist(std::string_view bytes);

// Reads a binary property list (IsBinaryPlist) no larger than
// `limits.bytes`.
ScheduleRead ReadBinarySchedule(std::string_view bytes,
                                const ReaderLimits& limits);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_PLIST_BINARY_READER_H_
