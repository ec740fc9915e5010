// XML property lists read into a schedule through expat's handlers, in the
// encoding the file declares, with texts as XML 1.0 has them read.
#ifndef SCHEDULEHELPER_SCHEDULE_PLIST_XML_READER_H_
#define SCHEDULEHELPER_SCHEDULE_PLIST_XML_READER_H_

#include <string_view>

#include "schedule/schedule_reader.h"

namespace sh {

// Reads an XML property list no larger than `limits.bytes`.
ScheduleRead ReadXmlSchedule(std::string_view bytes,
                             const ReaderLimits& limits);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_PLIST_XML_READER_H_
