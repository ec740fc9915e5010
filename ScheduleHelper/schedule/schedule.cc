#include "schedule/schedule.h"

#include <cstdlib>

namespace sh {
namespace {

bool HasNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<ScheduleKey> FindKey(KeyScope scope, std::string_view name) {
  for (const KeyRow& row : kScheduleKeys) {
    if (row.scope == scope && name == row.name) return row.key;
  }
  return std::nullopt;
}

const KeyRow& RowOf(ScheduleKey key) {
  for (const KeyRow& row : kScheduleKeys) {
    if (row.key == key) return row;
  }
  __builtin_unreachable();
}

const KeyTable& KeyTable::Helper() {
  static const KeyTable* table = [] {
    std::vector<KeyRow> plain;
    for (const KeyRow& row : kScheduleKeys) {
      if (IsPlainJobKey(row.key)) plain.push_back(row);
    }
    return new KeyTable(std::move(plain));
  }();
  return *table;
}

KeyTable::KeyTable(std::vector<KeyRow> plain) {
  rows_.push_back(RowOf(ScheduleKey::kTime));
  rows_.push_back(RowOf(ScheduleKey::kCommand));
  for (KeyRow& row : plain) {
    row.key = static_cast<ScheduleKey>(rows_.size());
    row.scope = KeyScope::kJob;
    rows_.push_back(row);
  }
  if (rows_.size() > static_cast<size_t>(kMaxJobKeys)) abort();
}

std::optional<ScheduleKey> KeyTable::FindJobKey(std::string_view name) const {
  for (const KeyRow& row : rows_) {
    if (name == row.name) return row.key;
  }
  return std::nullopt;
}

bool Schedule::HasRootKey(ScheduleKey key) const {
  switch (key) {
    case ScheduleKey::kJobs:
      return parts_.jobs_table != Table::kAbsent;
    case ScheduleKey::kOci:
      return parts_.oci_table != Table::kAbsent;
    default:
      return false;
  }
}

bool Schedule::HasJobKey(const Job& job, ScheduleKey key) const {
  switch (key) {
    case ScheduleKey::kTime:
      return job.time != JobTime::kAbsent && job.time != JobTime::kNotJobEntry;
    case ScheduleKey::kCommand:
      return job.command_problem != CommandProblem::kMissing;
    default:
      return Value(job, key).kind != KeyValue::Kind::kAbsent;
  }
}

KeyValue Schedule::Value(const Job& job, ScheduleKey key) const {
  if (!parts_.keys->IsPlain(key) || parts_.plain_rows.empty()) {
    return KeyValue();
  }
  const uint32_t row = parts_.plain_rows[&job - parts_.jobs.data()];
  if (row == kNoPlainValues) return KeyValue();
  return parts_.plain[row + PlainIndex(key)];
}

std::optional<std::string_view> Schedule::JobText(const Job& job,
                                                  ScheduleKey key) const {
  const KeyValue value = Value(job, key);
  if (value.kind != KeyValue::Kind::kText) return std::nullopt;
  return Text(TextRef{value.at});
}

std::optional<std::vector<std::string>> Schedule::JobTexts(
    const Job& job, ScheduleKey key) const {
  const KeyValue value = Value(job, key);
  if (value.kind != KeyValue::Kind::kTexts) return std::nullopt;
  std::vector<std::string> items;
  items.reserve(value.size);
  for (uint32_t i = 0; i < value.size; ++i) {
    items.emplace_back(Text(parts_.arguments[value.at + i]));
  }
  return items;
}

std::vector<std::pair<std::string_view, std::optional<std::string_view>>>
Schedule::JobEntries(const Job& job, ScheduleKey key) const {
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>>
      entries;
  const KeyValue value = Value(job, key);
  if (value.kind != KeyValue::Kind::kEntries) return entries;
  for (uint32_t i = 0; i < value.size; ++i) {
    const TextRef name = parts_.arguments[value.at + 2 * i];
    const TextRef text = parts_.arguments[value.at + 2 * i + 1];
    entries.emplace_back(Text(name), text.at == kNotText
                                         ? std::nullopt
                                         : std::optional(Text(text)));
  }
  return entries;
}

std::optional<JobValue> Schedule::Decoded(const Job& job,
                                          ScheduleKey key) const {
  const KeyValue value = Value(job, key);
  JobValue decoded;
  switch (value.kind) {
    case KeyValue::Kind::kText:
      decoded.text = Text(TextRef{value.at});
      return decoded;
    case KeyValue::Kind::kTexts:
      decoded.texts = *JobTexts(job, key);
      return decoded;
    case KeyValue::Kind::kInteger:
      decoded.integer = value.integer();
      return decoded;
    case KeyValue::Kind::kBoolean:
      decoded.boolean = value.at != 0;
      return decoded;
    case KeyValue::Kind::kEntries:
      for (uint32_t i = 0; i < value.size; ++i) {
        const TextRef name = parts_.arguments[value.at + 2 * i];
        const TextRef text = parts_.arguments[value.at + 2 * i + 1];
        if (text.at == kNotText) return std::nullopt;
        decoded.entries.emplace_back(Text(name), Text(text));
      }
      return decoded;
    default:
      return std::nullopt;
  }
}

std::string Schedule::ValueProblem(const Job& job, ScheduleKey key) const {
  const KeyValue value = Value(job, key);
  if (value.kind == KeyValue::Kind::kAbsent) return "";
  const KeyRow& row = parts_.keys->Row(key);
  const std::string name = row.name;
  switch (value.kind) {
    case KeyValue::Kind::kWrongKind:
      switch (row.shape) {
        case KeyShape::kString:
          return name + " is not a string";
        case KeyShape::kStringArray:
          return name + " is not an array of strings";
        case KeyShape::kInteger:
          return name + " is not an integer";
        case KeyShape::kBoolean:
          return name + " is not a boolean";
        default:
          return name + " is not a dictionary of strings";
      }
    case KeyValue::Kind::kItemNotText:
      return name + " item " + std::to_string(value.size) + " is not a string";
    case KeyValue::Kind::kOutOfRange:
      return name + " is out of range";
    case KeyValue::Kind::kEntries:
      for (uint32_t i = 0; i < value.size; ++i) {
        if (parts_.arguments[value.at + 2 * i + 1].at == kNotText) {
          return name + " value of " +
                 std::string(Text(parts_.arguments[value.at + 2 * i])) +
                 " is not a string";
        }
      }
      break;
    default:
      break;
  }
  if (row.validate == nullptr) return "";
  return row.validate(*Decoded(job, key));
}

std::string Schedule::ValuesProblem(const Job& job) const {
  if (parts_.plain_rows.empty()) return "";
  for (int k = kFirstPlainJobKey; k < parts_.keys->job_key_count(); ++k) {
    std::string problem = ValueProblem(job, static_cast<ScheduleKey>(k));
    if (!problem.empty()) return problem;
  }
  return "";
}

std::vector<std::string> Schedule::Arguments(const Job& job) const {
  std::vector<std::string> arguments;
  if (job.command_problem != CommandProblem::kNone) return arguments;
  arguments.reserve(job.command_size);
  for (uint32_t i = 0; i < job.command_size; ++i) {
    arguments.emplace_back(Text(parts_.arguments[job.command_at + i]));
  }
  return arguments;
}

std::string Schedule::CommandReason(const Job& job) const {
  const std::string item = "command item " + std::to_string(job.command_size);
  switch (job.command_problem) {
    case CommandProblem::kNone:
      return "";
    case CommandProblem::kMissing:
      return "no command";
    case CommandProblem::kNotArray:
      return "command is not an array of strings";
    case CommandProblem::kItemNotText:
      return item + " is not a string";
    case CommandProblem::kItemHasNul:
      return item + " holds a NUL byte";
  }
  return "";
}

Result<JobEnvironment> Schedule::Environment() const {
  if (parts_.oci_table == Table::kAbsent) {
    return std::optional<std::vector<std::string>>();
  }
  if (parts_.oci_table == Table::kWrongKind) {
    return Failure{"oci is not a dictionary of strings"};
  }
  std::vector<std::string> environment;
  environment.reserve(parts_.oci.size());
  for (const OciEntry& entry : parts_.oci) {
    const std::string_view name = Text(entry.name);
    // A name with '=' or NUL, or a value with NUL, cannot reach a process
    // as it stands; passing a shortened one would be worse than nothing.
    if (!entry.value) {
      return Failure{"oci value of " + std::string(name) + " is not a string"};
    }
    const std::string_view value = Text(*entry.value);
    if (name.empty()) return Failure{"oci has an empty name"};
    if (name.find('=') != std::string_view::npos || HasNul(name)) {
      return Failure{"oci name " +
                     std::string(name.substr(0, name.find('\0'))) +
                     " holds '=' or a NUL byte"};
    }
    if (HasNul(value)) {
      return Failure{"oci value of " + std::string(name) + " holds a NUL byte"};
    }
    std::string line;
    line.reserve(name.size() + 1 + value.size());
    line.append(name);
    line += '=';
    line.append(value);
    environment.push_back(std::move(line));
  }
  return std::optional<std::vector<std::string>>(std::move(environment));
}

void Schedule::Trim() {
  parts_.texts.shrink_to_fit();
  parts_.jobs.shrink_to_fit();
  parts_.arguments.shrink_to_fit();
  parts_.plain.shrink_to_fit();
  parts_.plain_rows.shrink_to_fit();
  parts_.oci.shrink_to_fit();
}

size_t Schedule::HeapBytes() const {
  return parts_.texts.capacity() + parts_.jobs.capacity() * sizeof(Job) +
         parts_.arguments.capacity() * sizeof(TextRef) +
         parts_.plain.capacity() * sizeof(KeyValue) +
         parts_.plain_rows.capacity() * sizeof(uint32_t) +
         parts_.time_texts.capacity() * sizeof(TextRef) +
         parts_.compiled_times.capacity() * sizeof(CompiledTime) +
         parts_.oci.capacity() * sizeof(OciEntry);
}

}  // namespace sh
