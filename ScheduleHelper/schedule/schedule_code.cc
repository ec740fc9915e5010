#include "schedule/schedule_code.h"

#include <cstring>
#include <iterator>

namespace sh {
namespace {

using C = ScheduleCode;

constexpr ScheduleCodeRow kRows[] = {
    {C::kNotAPlist, "not-a-plist", false, "not a property list: {}",
     "not a property list"},
    {C::kIncomplete, "incomplete", false, "not a complete property list",
     nullptr},
    {C::kDamaged, "damaged", false, "a damaged binary property list", nullptr},
    {C::kMalformed, "malformed", false, "{}", nullptr},
    {C::kRootNotDictionary, "root-not-dictionary", false,
     "no dictionary at the root", nullptr},
    {C::kOutOfMemory, "out-of-memory", false, "out of memory", nullptr},
    {C::kTooLarge, "too-large", true, "larger than {}", nullptr},
    {C::kTooDeep, "too-deep", true, "nested deeper than {} levels", nullptr},
    {C::kTooManyValues, "too-many-values", true, "more than {} values",
     nullptr},
    {C::kNotRegularFile, "not-regular-file", true, "not a regular file but {}",
     nullptr},
    {C::kUntrusted, "untrusted", true, "{}", nullptr},
    {C::kUnreadable, "unreadable", false, "{}", nullptr},
    {C::kStopped, "stopped", false, "not read: stopping", nullptr},
};

constexpr bool InOrder() {
  for (size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<size_t>(kRows[i].code) != i) return false;
  }
  return true;
}
static_assert(InOrder(), "one row per code, in the enumerators' order");
static_assert(std::size(kRows) == static_cast<size_t>(C::kStopped) + 1,
              "a row for every code");

}  // namespace

std::span<const ScheduleCodeRow> ScheduleCodeTable() { return kRows; }

const ScheduleCodeRow& RowOf(ScheduleCode code) {
  return kRows[static_cast<size_t>(code)];
}

std::string ScheduleFailure::Reason() const {
  const ScheduleCodeRow& row = RowOf(code);
  std::string reason;
  if (detail.empty() && row.words_without_detail != nullptr) {
    reason = row.words_without_detail;
  } else {
    const char* hole = std::strstr(row.words, "{}");
    if (hole == nullptr) return row.words;
    reason.assign(row.words, hole);
    reason += detail;
    reason += hole + 2;
  }
  if (line != 0) {
    reason += " at line " + std::to_string(line) + ", column " +
              std::to_string(column);
  }
  return reason;
}

}  // namespace sh
