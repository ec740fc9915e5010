#include "schedule/schedule_code.h"

namespace sh {

const char* CodeName(ScheduleCode code) {
  switch (code) {
    case ScheduleCode::kNotAPlist:
      return "not-a-plist";
    case ScheduleCode::kIncomplete:
      return "incomplete";
    case ScheduleCode::kDamaged:
      return "damaged";
    case ScheduleCode::kMalformed:
      return "malformed";
    case ScheduleCode::kRootNotDictionary:
      return "root-not-dictionary";
    case ScheduleCode::kOutOfMemory:
      return "out-of-memory";
    case ScheduleCode::kTooLarge:
      return "too-large";
    case ScheduleCode::kTooDeep:
      return "too-deep";
    case ScheduleCode::kTooManyValues:
      return "too-many-values";
    case ScheduleCode::kNotRegularFile:
      return "not-regular-file";
    case ScheduleCode::kUntrusted:
      return "untrusted";
    case ScheduleCode::kUnreadable:
      return "unreadable";
    case ScheduleCode::kStopped:
      return "stopped";
  }
  return "unknown";
}

bool IsRefusal(ScheduleCode code) {
  switch (code) {
    case ScheduleCode::kTooLarge:
    case ScheduleCode::kTooDeep:
    case ScheduleCode::kTooManyValues:
    case ScheduleCode::kNotRegularFile:
    case ScheduleCode::kUntrusted:
      return true;
    default:
      return false;
  }
}

std::string ScheduleFailure::Reason() const {
  switch (code) {
    case ScheduleCode::kNotAPlist:
      return detail.empty() ? "not a property list"
                            : "not a property list: " + detail;
    case ScheduleCode::kIncomplete:
      return "not a complete property list";
    case ScheduleCode::kDamaged:
      return "a damaged binary property list";
    case ScheduleCode::kMalformed:
      return detail;
    case ScheduleCode::kRootNotDictionary:
      return "no dictionary at the root";
    case ScheduleCode::kOutOfMemory:
      return "out of memory";
    case ScheduleCode::kTooLarge:
      return "larger than " + detail;
    case ScheduleCode::kTooDeep:
      return "nested deeper than " + detail + " levels";
    case ScheduleCode::kTooManyValues:
      return "more than " + detail + " values";
    case ScheduleCode::kNotRegularFile:
      return "not a regular file but " + detail;
    case ScheduleCode::kUntrusted:
    case ScheduleCode::kUnreadable:
      return detail;
    case ScheduleCode::kStopped:
      return "not read: stopping";
  }
  return detail;
}

}  // namespace sh
