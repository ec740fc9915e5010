#include "testing/schedule_oracle.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace sh {
namespace {

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) {
      char buffer[8];
      snprintf(buffer, sizeof(buffer), "\\x%02X", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += Quote(items[i]);
  }
  return out + "]";
}

std::string JobLine(std::string_view key, const std::string& time,
                    const std::string& command) {
  return "job " + Quote(key) + " time " + time + " command " + command + "\n";
}

// A plain job key's value, as one line (none when the entry lacks the key).
std::string PlainLine(const KeyRow& row, const std::string& value) {
  return "  " + std::string(row.name) + " " + value + "\n";
}

std::string WrongKind(const KeyRow& row) {
  switch (row.shape) {
    case KeyShape::kString:
      return "(not a string)";
    case KeyShape::kStringArray:
      return "(not an array of strings)";
    case KeyShape::kInteger:
      return "(not an integer)";
    case KeyShape::kBoolean:
      return "(not a boolean)";
    default:
      return "(not a dictionary of strings)";
  }
}

// A dictionary key's entries; a value that is no string is nullopt.
using EntryTexts =
    std::vector<std::pair<std::string, std::optional<std::string>>>;

std::string EntriesText(const EntryTexts& entries) {
  std::string out = "{";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += Quote(entries[i].first) + ": " +
           (entries[i].second ? Quote(*entries[i].second) : "(not a string)");
  }
  return out + "}";
}

// A decoded value against its key's own rules.
std::string Rules(const KeyRow& row, const JobValue& value) {
  if (row.validate == nullptr) return "";
  const std::string problem = row.validate(value);
  return problem.empty() ? "" : " refused: " + problem;
}

std::string ItemNotText(uint32_t item) {
  return "(item " + std::to_string(item) + " is not a string)";
}

template <typename Visit>
void ForEachPlainJobKey(const KeyTable& keys, Visit&& visit) {
  for (int k = kFirstPlainJobKey; k < keys.job_key_count(); ++k) {
    visit(keys.Row(static_cast<ScheduleKey>(k)));
  }
}

std::string EnvironmentLine(
    const std::optional<std::vector<std::string>>& environment,
    const std::string& reason) {
  if (!reason.empty()) return "environment refused: " + reason + "\n";
  if (!environment) return "environment inherited\n";
  return "environment " + List(*environment) + "\n";
}

// libplist's nodes read by the helper's rules, as the helper read them
// before it had a reader of its own.
std::optional<std::string_view> StringOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
    return std::nullopt;
  }
  uint64_t length = 0;
  const char* bytes = plist_get_string_ptr(node, &length);
  if (bytes == nullptr) return std::string_view();
  return std::string_view(bytes, length);
}

bool IsDict(plist_t node) {
  return node != nullptr && plist_get_node_type(node) == PLIST_DICT;
}

// A dictionary's entries in its order. libplist keeps every entry of a
// binary dictionary whose keys repeat; by the helper's rule a repeated key
// keeps its last value in its first place (as libplist's XML reader does).
std::vector<std::pair<std::string, plist_t>> Entries(plist_t dict) {
  std::vector<std::pair<std::string, plist_t>> entries;
  std::map<std::string, size_t> index;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dict, &iter);
  if (iter == nullptr) return entries;
  while (true) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, iter, &key, &value);
    if (value == nullptr) {
      free(key);
      break;
    }
    std::string name = key ? key : "";
    free(key);
    auto [at, fresh] = index.emplace(name, entries.size());
    if (fresh) {
      entries.emplace_back(std::move(name), value);
    } else {
      entries[at->second].second = value;
    }
  }
  free(iter);
  return entries;
}

template <typename Visit>
void ForEachEntry(plist_t dict, Visit&& visit) {
  for (const auto& [key, value] : Entries(dict)) visit(key, value);
}

// The value under `key`, the last one where the key repeats.
plist_t Find(plist_t dict, const char* key) {
  if (!IsDict(dict)) return nullptr;
  for (const auto& [name, value] : Entries(dict)) {
    if (name == key) return value;
  }
  return nullptr;
}

std::string CommandOf(plist_t job) {
  plist_t command = IsDict(job) ? Find(job, "command") : nullptr;
  if (command == nullptr) return "refused: no command";
  if (plist_get_node_type(command) != PLIST_ARRAY) {
    return "refused: command is not an array of strings";
  }
  std::vector<std::string> arguments;
  const uint32_t size = plist_array_get_size(command);
  for (uint32_t i = 0; i < size; ++i) {
    std::optional<std::string_view> text =
        StringOf(plist_array_get_item(command, i));
    const std::string item = "command item " + std::to_string(i);
    if (!text) return "refused: " + item + " is not a string";
    if (text->find('\0') != std::string_view::npos) {
      return "refused: " + item + " holds a NUL byte";
    }
    arguments.emplace_back(*text);
  }
  return List(arguments);
}

std::string TimeOf(plist_t job) {
  if (!IsDict(job)) return "(not a job entry)";
  plist_t time = Find(job, "time");
  if (time == nullptr) return "(absent)";
  std::optional<std::string_view> text = StringOf(time);
  return text ? Quote(*text) : "(not a string)";
}

// An integer node's value as the file wrote it (libplist keeps whether a
// large one was unsigned, and says so only in the XML it writes); nullopt
// beyond 64 bits, signed.
std::optional<int64_t> IntegerOf(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  const std::string text(xml != nullptr ? xml : "", length);
  plist_to_xml_free(xml);
  const size_t start = text.find("<integer>");
  if (start == std::string::npos) return std::nullopt;
  const std::string digits =
      text.substr(start + 9, text.find('<', start + 9) - (start + 9));
  errno = 0;
  char* end = nullptr;
  const long long value = strtoll(digits.c_str(), &end, 10);
  if (errno != 0 || end == digits.c_str() || *end != '\0') return std::nullopt;
  return value;
}

// Plain job key `row`'s value in entry `job` (which holds it), by the
// helper's rules.
std::string PlainValueOf(const KeyRow& row, plist_t node) {
  const plist_type type = plist_get_node_type(node);
  JobValue value;
  switch (row.shape) {
    case KeyShape::kString: {
      std::optional<std::string_view> text = StringOf(node);
      if (!text) return WrongKind(row);
      value.text = *text;
      return Quote(*text) + Rules(row, value);
    }
    case KeyShape::kStringArray: {
      if (type != PLIST_ARRAY) return WrongKind(row);
      const uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i) {
        std::optional<std::string_view> text =
            StringOf(plist_array_get_item(node, i));
        if (!text) return ItemNotText(i);
        value.texts.emplace_back(*text);
      }
      return List(value.texts) + Rules(row, value);
    }
    case KeyShape::kInteger: {
      if (type != PLIST_UINT) return WrongKind(row);
      const std::optional<int64_t> integer = IntegerOf(node);
      if (!integer) return "(out of range)";
      value.integer = *integer;
      return std::to_string(*integer) + Rules(row, value);
    }
    case KeyShape::kBoolean: {
      if (type != PLIST_BOOLEAN) return WrongKind(row);
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      value.boolean = flag != 0;
      return (value.boolean ? "true" : "false") + Rules(row, value);
    }
    default: {
      if (type != PLIST_DICT) return WrongKind(row);
      EntryTexts entries;
      bool all_text = true;
      ForEachEntry(node, [&](std::string_view name, plist_t item) {
        std::optional<std::string_view> text = StringOf(item);
        all_text &= text.has_value();
        entries.emplace_back(
            std::string(name),
            text ? std::optional<std::string>(*text) : std::nullopt);
        if (text) value.entries.emplace_back(std::string(name), *text);
      });
      return EntriesText(entries) + (all_text ? Rules(row, value) : "");
    }
  }
}

// The plain job keys of entry `job`, by the helper's rules.
std::string PlainKeysOf(plist_t job, const KeyTable& keys) {
  std::string out;
  if (!IsDict(job)) return out;
  ForEachPlainJobKey(keys, [&](const KeyRow& row) {
    plist_t node = Find(job, row.name);
    if (node != nullptr) out += PlainLine(row, PlainValueOf(row, node));
  });
  return out;
}

// Plain job key `row`'s value as the schedule holds it.
std::string PlainValueOf(const KeyRow& row, const Schedule& schedule,
                         const Job& job) {
  const KeyValue value = schedule.Value(job, row.key);
  std::optional<JobValue> decoded = schedule.Decoded(job, row.key);
  const std::string rules = decoded ? Rules(row, *decoded) : "";
  switch (value.kind) {
    case KeyValue::Kind::kAbsent:
      return "";
    case KeyValue::Kind::kWrongKind:
      return WrongKind(row);
    case KeyValue::Kind::kText:
      return Quote(*schedule.JobText(job, row.key)) + rules;
    case KeyValue::Kind::kTexts:
      return List(*schedule.JobTexts(job, row.key)) + rules;
    case KeyValue::Kind::kItemNotText:
      return ItemNotText(value.size);
    case KeyValue::Kind::kInteger:
      return std::to_string(value.integer()) + rules;
    case KeyValue::Kind::kOutOfRange:
      return "(out of range)";
    case KeyValue::Kind::kBoolean:
      return (value.at != 0 ? "true" : "false") + rules;
    case KeyValue::Kind::kEntries: {
      EntryTexts entries;
      for (const auto& [name, text] : schedule.JobEntries(job, row.key)) {
        entries.emplace_back(
            std::string(name),
            text ? std::optional<std::string>(*text) : std::nullopt);
      }
      return EntriesText(entries) + rules;
    }
  }
  return "";
}

std::string EnvironmentOf(plist_t root) {
  plist_t oci = Find(root, "oci");
  if (oci == nullptr) return EnvironmentLine(std::nullopt, "");
  if (!IsDict(oci)) {
    return EnvironmentLine(std::nullopt, "oci is not a dictionary of strings");
  }
  std::vector<std::string> environment;
  std::string reason;
  ForEachEntry(oci, [&](std::string_view name, plist_t value) {
    if (!reason.empty()) return;
    std::optional<std::string_view> text = StringOf(value);
    if (!text) {
      reason = "oci value of " + std::string(name) + " is not a string";
    } else if (name.empty()) {
      reason = "oci has an empty name";
    } else if (name.find('=') != std::string_view::npos) {
      reason = "oci name " + std::string(name) + " holds '=' or a NUL byte";
    } else if (text->find('\0') != std::string_view::npos) {
      reason = "oci value of " + std::string(name) + " holds a NUL byte";
    } else {
      environment.push_back(std::string(name) + "=" + std::string(*text));
    }
  });
  return EnvironmentLine(environment, reason);
}

}  // namespace

std::string DescribeSchedule(const Schedule& schedule) {
  std::string out;
  switch (schedule.jobs_table()) {
    case Schedule::Table::kAbsent:
      out += "jobs absent\n";
      break;
    case Schedule::Table::kWrongKind:
      out += "jobs not a dictionary\n";
      break;
    case Schedule::Table::kDictionary:
      out += "jobs\n";
      break;
  }
  for (const Job& job : schedule.jobs()) {
    std::string time;
    switch (job.time) {
      case JobTime::kString:
        time = Quote(*schedule.TimeSpec(job));
        break;
      case JobTime::kAbsent:
        time = "(absent)";
        break;
      case JobTime::kNotString:
        time = "(not a string)";
        break;
      case JobTime::kNotJobEntry:
        time = "(not a job entry)";
        break;
    }
    const std::string command = schedule.Problem(job) == CommandProblem::kNone
                                    ? List(schedule.Arguments(job))
                                    : "refused: " + schedule.CommandReason(job);
    out += JobLine(schedule.Key(job), time, command);
    ForEachPlainJobKey(schedule.keys(), [&](const KeyRow& row) {
      const std::string value = PlainValueOf(row, schedule, job);
      if (!value.empty()) out += PlainLine(row, value);
    });
  }
  auto environment = schedule.Environment();
  return out + (environment
                    ? EnvironmentLine(*environment, "")
                    : EnvironmentLine(std::nullopt, environment.error()));
}

std::string Describe(std::string_view bytes, const KeyTable& keys) {
  ReaderLimits limits;
  limits.keys = &keys;
  ScheduleRead read = ReadSchedule(bytes, limits);
  return read.schedule ? DescribeSchedule(*read.schedule)
                       : "no schedule: " + read.reason();
}

std::optional<std::string> DescribeWithLibplist(std::string_view bytes,
                                                const KeyTable& keys) {
  // The reader takes a leading byte-order mark; libplist does not.
  std::string_view input = bytes;
  if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  plist_t root = nullptr;
  plist_from_memory(input.data(), static_cast<uint32_t>(input.size()), &root);
  if (root == nullptr) return std::nullopt;
  if (!IsDict(root)) {
    plist_free(root);
    return std::nullopt;
  }
  std::string out;
  plist_t jobs = Find(root, "Jobs");
  if (jobs == nullptr) {
    out += "jobs absent\n";
  } else if (!IsDict(jobs)) {
    out += "jobs not a dictionary\n";
  } else {
    out += "jobs\n";
    ForEachEntry(jobs, [&](std::string_view key, plist_t job) {
      out += JobLine(key, TimeOf(job), CommandOf(job)) + PlainKeysOf(job, keys);
    });
  }
  out += EnvironmentOf(root);
  plist_free(root);
  return out;
}

}  // namespace sh
