#include "testing/key_tables.h"

namespace sh {

std::string PlainKeysArgument(const KeyTable& keys) {
  static constexpr const char* kShapeNames[] = {
      "", "string", "array", "integer", "boolean", "dictionary"};
  std::string out;
  for (int k = kFirstPlainJobKey; k < keys.job_key_count(); ++k) {
    const KeyRow& row = keys.Row(static_cast<ScheduleKey>(k));
    if (!out.empty()) out += ",";
    out +=
        std::string(row.name) + ":" + kShapeNames[static_cast<int>(row.shape)];
  }
  return out;
}

const KeyTable& EveryShapeKeys() {
  static const KeyTable* keys = new KeyTable({
      {"text", {}, {}, KeyShape::kString},
      {"texts", {}, {}, KeyShape::kStringArray},
      {"number",
       {},
       {},
       KeyShape::kInteger,
       [](const JobValue& value) -> std::string {
         return value.integer > 99 ? "number is above 99" : "";
       }},
      {"flag", {}, {}, KeyShape::kBoolean},
      {"names", {}, {}, KeyShape::kStringDictionary},
  });
  return *keys;
}

}  // namespace sh
