#include "schedule/schedule_reader.h"

#include "schedule/plist/binary_reader.h"
#include "schedule/plist/xml_reader.h"

namespace sh {

ScheduleRead ReadSchedule(std::string_view bytes, const ReaderLimits& limits) {
  if (bytes.size() > limits.bytes) {
    return ScheduleRead::Failed(ScheduleCode::kTooLarge,
                                std::to_string(limits.bytes) + " bytes");
  }
  if (IsBinaryPlist(bytes)) return ReadBinarySchedule(bytes, limits);
  return ReadXmlSchedule(bytes, limits);
}

}  // namespace sh
