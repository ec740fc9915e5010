#include "testing/schedule_oracle.h"

#include <plist/plist.h>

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
  return row.shape == KeyShape::kString ? "(not a string)"
                                        : "(not an array of strings)";
}

std::string ItemNotText(uint32_t item) {
  return "(item " + std::to_string(item) + " is not a string)";
}

template <typename Visit>
void ForEachPlainJobKey(Visit&& visit) {
  for (const KeyRow& row : kScheduleKeys) {
    if (IsPlainJobKey(row.key)) visit(row);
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

// The plain job keys of entry `job`, by the helper's rules.
std::string PlainKeysOf(plist_t job) {
  std::string out;
  if (!IsDict(job)) return out;
  ForEachPlainJobKey([&](const KeyRow& row) {
    plist_t node = Find(job, row.name);
    if (node == nullptr) return;
    if (row.shape == KeyShape::kString) {
      std::optional<std::string_view> text = StringOf(node);
      out += PlainLine(row, text ? Quote(*text) : WrongKind(row));
      return;
    }
    if (plist_get_node_type(node) != PLIST_ARRAY) {
      out += PlainLine(row, WrongKind(row));
      return;
    }
    std::vector<std::string> items;
    const uint32_t size = plist_array_get_size(node);
    for (uint32_t i = 0; i < size; ++i) {
      std::optional<std::string_view> text =
          StringOf(plist_array_get_item(node, i));
      if (!text) {
        out += PlainLine(row, ItemNotText(i));
        return;
      }
      items.emplace_back(*text);
    }
    out += PlainLine(row, List(items));
  });
  return out;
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
    ForEachPlainJobKey([&](const KeyRow& row) {
      const KeyValue value = schedule.Value(job, row.key);
      switch (value.kind) {
        case KeyValue::Kind::kAbsent:
          break;
        case KeyValue::Kind::kWrongKind:
          out += PlainLine(row, WrongKind(row));
          break;
        case KeyValue::Kind::kText:
          out += PlainLine(row, Quote(*schedule.JobText(job, row.key)));
          break;
        case KeyValue::Kind::kTexts:
          out += PlainLine(row, List(*schedule.JobTexts(job, row.key)));
          break;
        case KeyValue::Kind::kItemNotText:
          out += PlainLine(row, ItemNotText(value.size));
          break;
      }
    });
  }
  auto environment = schedule.Environment();
  return out + (environment
                    ? EnvironmentLine(*environment, "")
                    : EnvironmentLine(std::nullopt, environment.error()));
}

std::string Describe(std::string_view bytes) {
  ScheduleRead read = ReadSchedule(bytes);
  return read.schedule ? DescribeSchedule(*read.schedule)
                       : "no schedule: " + read.reason();
}

std::optional<std::string> DescribeWithLibplist(std::string_view bytes) {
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
      out += JobLine(key, TimeOf(job), CommandOf(job)) + PlainKeysOf(job);
    });
  }
  out += EnvironmentOf(root);
  plist_free(root);
  return out;
}

}  // namespace sh
