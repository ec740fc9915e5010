// Time specifications from arbitrary bytes: split, expand every field and
// judge against a snapshot, and check the judgement against a plain reading
// of the expanded lists and against the plain rule of the test kit (its
// own reading of numbers); the compiled time against both for every
// snapshot a clock writes.
//
// Input: byte 0 selects how the snapshot is written, bytes 1..5 give its
// minute, hour, day of month, month and weekday, the rest is the time
// specification.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "schedule/compiled_time.h"
#include "schedule/time_spec.h"
#include "testing/time_spec_reference.h"

namespace {

// A snapshot field: usually as the clock writes it, sometimes with a
// leading zero, a sign or nothing at all (text no expansion writes).
std::string SnapshotField(uint8_t style, uint8_t value) {
  switch (style % 8) {
    case 0:
      return "0" + std::to_string(value % 60);
    case 1:
      return "";
    case 2:
      return "-" + std::to_string(value % 60);
    default:
      return std::to_string(value % 100);
  }
}

bool Contains(const sh::ValueList& list, const std::string& value) {
  for (const std::string& entry : list) {
    if (entry == value) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  sh::ScheduleSnapshot snapshot;
  std::string* fields[5] = {&snapshot.minute, &snapshot.hour,
                            &snapshot.day_of_month, &snapshot.month,
                            &snapshot.weekday};
  const uint8_t style = data[0];
  for (int i = 0; i < 5; ++i) {
    // Mostly clock-written values; one field in eight odd when bit 7 says so.
    const uint8_t field_style = (style & 0x80) ? (style >> i) : 3;
    *fields[i] = SnapshotField(field_style, data[1 + i]);
  }
  const std::string_view spec(reinterpret_cast<const char*>(data + 6),
                              size - 6);

  const auto split = sh::SplitTimeSpec(spec);
  sh::ValueList lists[sh::kTimeSpecFieldCount];
  for (int position = 0; position < sh::kTimeSpecFieldCount; ++position) {
    lists[position] = sh::ExpandTimeSpecField(split[position], position);
    for (const std::string& value : lists[position]) {
      // Written "%ld" and never negative ("-" always makes a range): digits
      // only, no leading zero.
      if (value.empty() || (value.size() > 1 && value[0] == '0')) abort();
      for (char c : value) {
        if (c < '0' || c > '9') abort();
      }
    }
  }

  // The rule read plainly: each field allows the snapshot's value or is
  // exactly "*", checked over the full lists.
  const std::string* values[sh::kTimeSpecFieldCount] = {
      &snapshot.minute, &snapshot.hour, &snapshot.day_of_month, &snapshot.month,
      &snapshot.weekday};
  bool expected = true;
  for (int position = 0; position < sh::kTimeSpecFieldCount; ++position) {
    const auto& field = split[position];
    const bool allows =
        field.has_value() &&
        (*field == "*" || Contains(lists[position], *values[position]));
    expected = expected && allows;
  }
  if (sh::IsJobDue(spec, snapshot) != expected) abort();
  if (sh::IsJobDue(std::nullopt, snapshot)) abort();
  if (sh::reference::IsDue(spec, snapshot) != expected) abort();
  for (int position = 0; position < sh::kTimeSpecFieldCount; ++position) {
    if (sh::reference::ExpandField(split[position], position) !=
        lists[position]) {
      abort();
    }
  }
  const sh::CompiledTime compiled = sh::CompileTime(spec);
  if (const auto minute = sh::MinuteFieldsOf(snapshot)) {
    if (sh::Matches(compiled, *minute) != expected) abort();
  }
  // Each field's set holds exactly the clock values its list holds.
  for (int position = 0; position < sh::kTimeSpecFieldCount; ++position) {
    const auto& field = split[position];
    const sh::FieldBounds& bounds = sh::kFieldBounds[position];
    for (int v = static_cast<int>(bounds.first); v <= bounds.last; ++v) {
      const bool allows =
          field.has_value() &&
          (*field == "*" || Contains(lists[position], std::to_string(v)));
      if (((compiled.Allowed(position) >> v) & 1) != allows) abort();
    }
  }
  sh::ParseTimeSpec(spec);  // every note made without a fault
  return 0;
}
