#include "schedule/schedule_builder.h"

#include <algorithm>
#include <array>

namespace sh {
namespace {

bool HasNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

ScheduleBuilder::ScheduleBuilder(const KeyTable& keys) {
  parts_.keys = &keys;
  parts_.texts.assign(1, '\0');  // TextRef{}: the empty text
}

TextRef ScheduleBuilder::AddText(std::string_view text) {
  std::string& texts = parts_.texts;
  const TextRef ref{static_cast<uint32_t>(texts.size())};
  size_t size = text.size();
  while (size >= 0x80) {
    texts += static_cast<char>((size & 0x7F) | 0x80);
    size >>= 7;
  }
  texts += static_cast<char>(size);
  texts.append(text);
  return ref;
}

void ScheduleBuilder::ReserveTexts(size_t bytes) {
  parts_.texts.reserve(parts_.texts.size() + bytes);
}

void ScheduleBuilder::ReserveArguments(size_t count) {
  parts_.arguments.reserve(parts_.arguments.size() + count);
}

void ScheduleBuilder::SetJobsTable(Schedule::Table table) {
  parts_.jobs_table = table;
  parts_.jobs.clear();
  parts_.arguments.clear();
  parts_.plain.clear();
  parts_.plain_rows.clear();
  parts_.time_texts.assign(1, TextRef{});  // kNoTime
  time_index_.Clear();
  job_index_.Clear();
  keys_ascending_ = true;
}

void ScheduleBuilder::ReserveJobs(size_t count) {
  parts_.jobs.reserve(count);
  expected_jobs_ = count;
}

uint32_t ScheduleBuilder::JobIndex(std::string_view key) {
  std::vector<Job>& jobs = parts_.jobs;
  const uint32_t fresh = static_cast<uint32_t>(jobs.size());
  // While the keys come in ascending order (as many writers sort them)
  // none can repeat, and the index is not needed.
  const bool ascending =
      keys_ascending_ && (fresh == 0 || TextOf(jobs.back().key) < key);
  const uint32_t i = ascending ? fresh : IndexedJob(key, fresh);
  if (i == fresh) {
    // A key met again is not copied again.
    const TextRef text = AddText(key);
    jobs.emplace_back();
    jobs.back().key = text;
  } else {
    ClearJob(i);
  }
  return i;
}

uint32_t ScheduleBuilder::FindJob(std::string_view key) {
  const uint32_t fresh = static_cast<uint32_t>(parts_.jobs.size());
  return IndexedJob(key, fresh);
}

// The job named `key` (or `fresh`, a new one) found through the index; at
// the first key out of order the keys so far are indexed.
__attribute__((noinline)) uint32_t ScheduleBuilder::IndexedJob(
    std::string_view key, uint32_t fresh) {
  const std::vector<Job>& jobs = parts_.jobs;
  auto key_of = [&](uint32_t j) { return TextOf(jobs[j].key); };
  if (keys_ascending_) {
    keys_ascending_ = false;
    job_index_.Reserve(std::max<size_t>(expected_jobs_, fresh));
    for (uint32_t j = 0; j < fresh; ++j) {
      job_index_.FindOrAdd(key_of(j), j, key_of);
    }
  }
  return job_index_.FindOrAdd(key, fresh, key_of);
}

void ScheduleBuilder::ClearJob(uint32_t job) {
  Job& slot = parts_.jobs[job];
  const TextRef key = slot.key;
  slot = Job();
  slot.key = key;
  // The job's row of plain values is kept for its new value.
  const uint32_t plain = PlainRow(job);
  if (plain != kNoPlainValues) {
    std::fill_n(parts_.plain.begin() + plain, parts_.keys->plain_count(),
                KeyValue());
  }
}

KeyValue& ScheduleBuilder::PlainValue(uint32_t job, ScheduleKey key) {
  std::vector<uint32_t>& rows = parts_.plain_rows;
  if (rows.size() < parts_.jobs.size()) {
    rows.resize(parts_.jobs.size(), kNoPlainValues);
  }
  if (rows[job] == kNoPlainValues) {
    rows[job] = static_cast<uint32_t>(parts_.plain.size());
    parts_.plain.resize(parts_.plain.size() + parts_.keys->plain_count());
  }
  return parts_.plain[rows[job] + PlainIndex(key)];
}

void ScheduleBuilder::SetNotJobEntry(uint32_t job) {
  ClearJob(job);
  parts_.jobs[job].time = JobTime::kNotJobEntry;
}

// The decoders, one a shape: each takes what a reader met and keeps it as
// the key's value when it is of the key's shape, as the wrong kind when not.

void ScheduleBuilder::SetJobText(uint32_t job, ScheduleKey key,
                                 std::optional<TextRef> text) {
  if (!text) return SetJobWrongKind(job, key);
  if (!TakesText(key)) return SetJobWrongKind(job, key);
  if (key == ScheduleKey::kTime) {
    Job& slot = parts_.jobs[job];
    slot.time = JobTime::kString;
    slot.time_index = TimeIndex(TextOf(*text), text);
    return;
  }
  PlainValue(job, key) = KeyValue{KeyValue::Kind::kText, text->at, 0};
}

void ScheduleBuilder::SetJobText(uint32_t job, ScheduleKey key,
                                 std::string_view text) {
  if (!TakesText(key)) return SetJobWrongKind(job, key);
  if (key != ScheduleKey::kTime) return SetJobText(job, key, AddText(text));
  Job& slot = parts_.jobs[job];
  slot.time = JobTime::kString;
  slot.time_index = TimeIndex(text, std::nullopt);
}

void ScheduleBuilder::SetJobInteger(uint32_t job, ScheduleKey key,
                                    std::optional<int64_t> value) {
  if (keys().Row(key).shape != KeyShape::kInteger) {
    return SetJobWrongKind(job, key);
  }
  PlainValue(job, key) =
      value ? KeyValue::Integer(*value) : KeyValue{KeyValue::Kind::kOutOfRange};
}

void ScheduleBuilder::SetJobBoolean(uint32_t job, ScheduleKey key, bool value) {
  if (keys().Row(key).shape != KeyShape::kBoolean) {
    return SetJobWrongKind(job, key);
  }
  PlainValue(job, key) = KeyValue{KeyValue::Kind::kBoolean, value, 0};
}

void ScheduleBuilder::SetJobWrongKind(uint32_t job, ScheduleKey key) {
  Job& slot = parts_.jobs[job];
  switch (key) {
    case ScheduleKey::kTime:
      slot.time = JobTime::kNotString;
      slot.time_index = kNoTime;
      break;
    case ScheduleKey::kCommand:
      slot.command_problem = CommandProblem::kNotArray;
      slot.command_at = slot.command_size = 0;
      break;
    default:
      if (!keys().IsPlain(key)) break;
      PlainValue(job, key) = KeyValue{KeyValue::Kind::kWrongKind};
  }
}

void ScheduleBuilder::BeginJobArray(uint32_t job, ScheduleKey key) {
  if (keys().Row(key).shape != KeyShape::kStringArray) {
    return SetJobWrongKind(job, key);
  }
  Job& slot = parts_.jobs[job];
  if (key == ScheduleKey::kCommand) {
    slot.command_problem = CommandProblem::kNone;
    slot.command_at = static_cast<uint32_t>(parts_.arguments.size());
    slot.command_size = 0;
    return;
  }
  PlainValue(job, key) =
      KeyValue{KeyValue::Kind::kTexts,
               static_cast<uint32_t>(parts_.arguments.size()), 0};
}

void ScheduleBuilder::AddJobArrayItem(uint32_t job, ScheduleKey key,
                                      std::optional<TextRef> text) {
  if (!WantsItems(job, key)) return;
  if (key == ScheduleKey::kCommand) {
    // After a problem `command_size` stays N of it.
    Job& slot = parts_.jobs[job];
    if (!text) {
      slot.command_problem = CommandProblem::kItemNotText;
    } else if (HasNul(TextOf(*text))) {
      slot.command_problem = CommandProblem::kItemHasNul;
    } else {
      parts_.arguments.push_back(*text);
      ++slot.command_size;
    }
    return;
  }
  // After an item that is not a string `size` stays N of it.
  KeyValue& value = PlainValue(job, key);
  if (!text) {
    value.kind = KeyValue::Kind::kItemNotText;
  } else {
    parts_.arguments.push_back(*text);
    ++value.size;
  }
}

bool ScheduleBuilder::WantsItems(uint32_t job, ScheduleKey key) const {
  if (key == ScheduleKey::kCommand) {
    return parts_.jobs[job].command_problem == CommandProblem::kNone;
  }
  return keys().IsPlain(key) &&
         PlainAt(job, key).kind == KeyValue::Kind::kTexts;
}

void ScheduleBuilder::BeginJobDictionary(uint32_t job, ScheduleKey key) {
  if (keys().Row(key).shape != KeyShape::kStringDictionary) {
    return SetJobWrongKind(job, key);
  }
  entry_index_.Clear();
  PlainValue(job, key) =
      KeyValue{KeyValue::Kind::kEntries,
               static_cast<uint32_t>(parts_.arguments.size()), 0};
}

void ScheduleBuilder::AddJobDictionaryEntry(uint32_t job, ScheduleKey key,
                                            TextRef name,
                                            std::optional<TextRef> text) {
  if (!WantsEntries(job, key)) return;
  KeyValue& value = PlainValue(job, key);
  std::vector<TextRef>& lists = parts_.arguments;
  const TextRef kept = text ? *text : TextRef{kNotText};
  const uint32_t i = entry_index_.FindOrAdd(
      TextOf(name), value.size,
      [&](uint32_t j) { return TextOf(lists[value.at + 2 * j]); });
  if (i != value.size) {
    lists[value.at + 2 * i + 1] = kept;
    return;
  }
  lists.push_back(name);
  lists.push_back(kept);
  ++value.size;
}

bool ScheduleBuilder::WantsEntries(uint32_t job, ScheduleKey key) const {
  return keys().IsPlain(key) &&
         PlainAt(job, key).kind == KeyValue::Kind::kEntries;
}

void ScheduleBuilder::ShareJobValue(uint32_t job, ScheduleKey key,
                                    uint32_t from) {
  Job& slot = parts_.jobs[job];
  const Job& source = parts_.jobs[from];
  switch (key) {
    case ScheduleKey::kTime:
      slot.time = source.time;
      slot.time_index = source.time_index;
      break;
    case ScheduleKey::kCommand:
      slot.command_problem = source.command_problem;
      slot.command_at = source.command_at;
      slot.command_size = source.command_size;
      break;
    default:
      if (!keys().IsPlain(key)) break;
      if (PlainRow(from) != kNoPlainValues) {
        const KeyValue value = PlainAt(from, key);
        PlainValue(job, key) = value;
      } else if (PlainRow(job) != kNoPlainValues) {
        parts_.plain[PlainRow(job) + PlainIndex(key)] = KeyValue();
      }
  }
}

void ScheduleBuilder::SetOciTable(Schedule::Table table) {
  parts_.oci_table = table;
  parts_.oci.clear();
  oci_index_.Clear();
}

void ScheduleBuilder::AddOci(TextRef name, std::optional<TextRef> value) {
  std::vector<Schedule::OciEntry>& oci = parts_.oci;
  const uint32_t fresh = static_cast<uint32_t>(oci.size());
  const uint32_t i = oci_index_.FindOrAdd(
      TextOf(name), fresh, [&](uint32_t j) { return TextOf(oci[j].name); });
  if (i == fresh) {
    oci.push_back({name, value});
  } else {
    oci[i].value = value;
  }
}

uint32_t ScheduleBuilder::TimeIndex(std::string_view text,
                                    std::optional<TextRef> owned) {
  std::vector<TextRef>& texts = parts_.time_texts;
  if (texts.empty()) texts.assign(1, TextRef{});  // kNoTime
  const uint32_t fresh = static_cast<uint32_t>(texts.size());
  const uint32_t i = time_index_.FindOrAdd(
      text, fresh, [&](uint32_t j) { return TextOf(texts[j]); });
  if (i == fresh) texts.push_back(owned ? *owned : AddText(text));
  return i;
}

Schedule ScheduleBuilder::Take() {
  // Rows for the jobs made after the first plain value.
  if (!parts_.plain_rows.empty()) {
    parts_.plain_rows.resize(parts_.jobs.size(), kNoPlainValues);
  }
  // Each distinct time text is compiled once; entry kNoTime stays empty.
  std::vector<TextRef>& texts = parts_.time_texts;
  if (texts.empty()) texts.assign(1, TextRef{});
  texts.shrink_to_fit();
  parts_.compiled_times.reserve(texts.size());
  parts_.compiled_times.push_back(CompileTime(std::nullopt));
  for (size_t i = 1; i < texts.size(); ++i) {
    parts_.compiled_times.push_back(CompileTime(TextOf(texts[i])));
  }
  time_index_.Clear();
  return Schedule(std::move(parts_));
}

}  // namespace sh
