#include "schedule/schedule_reader.h"

#include "schedule/plist/binary_reader.h"
#include "schedule/plist/xml_reader.h"

namespace sh {

ScheduleRead ReadSchedule(std::string_view bytes, const ReaderLimits& limits) {
  if (bytes.size() > limits.bytes) {
    return ScheduleRead::Failed(ScheduleCode::kTooLarge,
                                std::to_string(limits.bytes) + " bytes");
  }
  if (!IsBinaryPlist(bytes)) return ReadXmlSchedule(bytes, limits);
  ScheduleRead read = ReadBinarySchedule(bytes, limits);
  // Trimmed once the binary reader's tables are gone, which are larger than
  // the copies; after an XML read the copies would raise the peak.
  if (read.schedule) read.schedule->Trim();
  return read;
}

}  // namespace sh
