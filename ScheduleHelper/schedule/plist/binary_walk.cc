// The binary reader's walk over every object the root reaches, and the job
// table noted on the way.
#include <algorithm>

#include "schedule/plist/binary_reading.h"

namespace sh {
namespace bplist {

bool BinaryReader::Walk() {
  state_.assign(num_objects_, kUnseen);
  std::vector<Frame> stack;
  // The root, then each container's references, counted where the
  // container is met: a table too large is refused before it is read.
  uint64_t values = 1;
  if (values > limits_.values) {
    return Fail(ScheduleCode::kTooManyValues, std::to_string(limits_.values));
  }
  auto enter = [&](uint64_t index, bool as_key, Role role, uint32_t job,
                   Met* met) __attribute__((always_inline))
                   ->bool {
    uint8_t& state = state_[index];
    met->fresh = false;
    if (state & kOpen) {
      return Fail(ScheduleCode::kMalformed,
                  "a binary property list that contains itself");
    }
    if (state & kDone) {
      state |= kShared;
      // Met first as a value, it may still be no key.
      if (!as_key || (state & kString)) return true;
      return Fail(ScheduleCode::kMalformed,
                  "a dictionary key that is not a string");
    }
    Object& object = met->object;
    if (!Decode(index, &object)) return Fail(ScheduleCode::kDamaged);
    // An empty UTF-16 string is no text to libplist, and no file.
    if (object.type == kUtf16String && object.count == 0) {
      return Fail(ScheduleCode::kMalformed, "an empty UTF-16 string");
    }
    if (as_key && object.type != kAsciiString && object.type != kUtf16String) {
      return Fail(ScheduleCode::kMalformed,
                  "a dictionary key that is not a string");
    }
    met->fresh = true;
    if (RefCount(object) == 0) {
      const bool text =
          object.type == kAsciiString || object.type == kUtf16String;
      state = kDone | (text ? kString : 0);
      return true;
    }
    if (stack.size() >= static_cast<size_t>(limits_.depth)) {
      return Fail(ScheduleCode::kTooDeep, std::to_string(limits_.depth));
    }
    values += RefCount(object);
    if (values > limits_.values) {
      return Fail(ScheduleCode::kTooManyValues, std::to_string(limits_.values));
    }
    state = kOpen;
    stack.push_back({object, index, 0, role, job});
    return true;
  };
  Met met;
  if (!enter(root_, false, Role::kRoot, 0, &met)) return false;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next_ref == RefCount(frame.object)) {
      state_[frame.index] = (state_[frame.index] & ~kOpen) | kDone;
      stack.pop_back();
      continue;
    }
    if (stop_.Piece()) return Fail(ScheduleCode::kStopped);
    const uint64_t r = frame.next_ref++;
    const uint64_t child = Ref(frame.object, r);
    if (child >= num_objects_) {
      return Fail(ScheduleCode::kMalformed,
                  "a binary property list with a reference out of bounds");
    }
    const bool in_dict = frame.object.type == kDictionary;
    const bool as_key = in_dict && r < frame.object.count;
    if (frame.role == Role::kNone || frame.role == Role::kCommand || !in_dict) {
      const bool item = frame.role == Role::kCommand && !in_dict;
      if (!enter(child, as_key, Role::kNone, 0, &met)) return false;
      if (item && met.fresh) texts_to_come_ += TextBytes(met.object);
      continue;
    }
    // A dictionary the schedule reads: its keys come first, then the
    // values in the same order.
    const size_t at = stack.size() - 1;  // `frame` moves when one is pushed
    const Role role = frame.role;
    const uint64_t entry = as_key ? r : r - frame.object.count;
    Role child_role = Role::kNone;
    uint32_t job = 0;
    if (!as_key) {
      if (role == Role::kRoot && entry == frame.jobs_entry) {
        child_role = Role::kJobs;
      } else if (role == Role::kJob && entry == frame.entries[kCommandKey]) {
        child_role = Role::kCommand;
      } else if (role == Role::kJobs) {
        child_role = Role::kJob;
        // Once a key has repeated, each value's job is found by its key
        // again: nothing is kept per entry.
        job = keys_repeat_ ? builder_.FindJob(View(Ref(frame.object, entry)))
                           : static_cast<uint32_t>(entry);
      }
    }
    if (!enter(child, as_key, child_role, job, &met)) return false;
    if (as_key) {
      NoteKey(&stack[at], entry, child, met);
    } else if (child_role == Role::kJobs) {
      JobsTable(child, met);
    } else if (child_role == Role::kJob) {
      JobEntry(child, job, met);
    } else if (role == Role::kJob) {
      const Frame& entry_frame = stack[at];
      for (int k = 0; k < key_count_; ++k) {
        if (entry == entry_frame.entries[k]) {
          ValuesOf(entry_frame.job)[k] = static_cast<uint32_t>(child);
          // The arguments and texts to come, each object counted once.
          if (k == kCommandKey && met.fresh && met.object.type == kArray) {
            arguments_to_come_ += met.object.count;
          } else if (met.fresh) {
            texts_to_come_ += TextBytes(met.object);
          }
        }
      }
    }
  }
  return true;
}

void BinaryReader::NoteKey(Frame* frame, uint64_t entry, uint64_t index,
                           const Met& met) {
  switch (frame->role) {
    case Role::kRoot:
      if (FindKey(KeyScope::kRoot, View(index, &met)) == ScheduleKey::kJobs) {
        frame->jobs_entry = static_cast<uint32_t>(entry);
      }
      break;
    case Role::kJobs:
      // Jobs are made in key order; a key met again names the job of the
      // first.
      if (NewJob(View(index, &met)) != entry) keys_repeat_ = true;
      break;
    case Role::kJob: {
      const int key = JobKeyOf(index, &met);
      if (key >= 0) frame->entries[key] = static_cast<uint32_t>(entry);
      break;
    }
    case Role::kNone:
    case Role::kCommand:
      break;
  }
}

uint32_t BinaryReader::NewJob(std::string_view key) {
  const uint32_t job = builder_.JobIndex(key);
  if (job == job_count()) {
    values_.resize(values_.size() + key_count_, kNoEntry);
  } else {
    ClearValues(job);
  }
  return job;
}

void BinaryReader::SetJobsTable(const Object& table) {
  values_.clear();
  if (table.type != kDictionary) {
    builder_.SetJobsTable(Schedule::Table::kWrongKind);
    return;
  }
  builder_.SetJobsTable(Schedule::Table::kDictionary);
  jobs_table_ = table;
  // Keys that repeat share few objects: the table holds at most one job
  // per object.
  const uint64_t jobs = std::min(table.count, num_objects_);
  builder_.ReserveJobs(jobs);
  values_.reserve(jobs * key_count_);
  // The keys' texts, so that they are not grown by doubling.
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < jobs; ++i) {
    const uint64_t key = Ref(table, i);
    Object object;
    if (key < num_objects_ && Decode(key, &object)) {
      bytes += TextBytes(object);
    }
  }
  builder_.ReserveTexts(bytes);
}

void BinaryReader::JobsTable(uint64_t index, const Met& met) {
  if (!met.fresh) return ExtractJobs(index);
  SetJobsTable(met.object);
}

void BinaryReader::JobEntry(uint64_t index, uint32_t job, const Met& met) {
  if (!met.fresh) return ReadJob(index, job);
  builder_.ClearJob(job);
  ClearValues(job);
  if (met.object.type != kDictionary) builder_.SetNotJobEntry(job);
}

void BinaryReader::ExtractJobs(uint64_t index) {
  Object table;
  Decode(index, &table);
  SetJobsTable(table);
  if (table.type != kDictionary) return;
  for (uint64_t i = 0; i < table.count; ++i) {
    const uint32_t job = NewJob(View(Ref(table, i)));
    if (job != i) keys_repeat_ = true;
    ReadJob(Ref(table, table.count + i), job);
  }
}

void BinaryReader::ReadJob(uint64_t index, uint32_t job) {
  builder_.ClearJob(job);
  const bool shared = state_[index] & kShared;
  auto found = shared ? entries_.find(index) : entries_.end();
  uint32_t* values = ValuesOf(job);
  std::fill_n(values, key_count_, kNoEntry);
  bool dictionary;
  if (found != entries_.end()) {
    dictionary = found->second.has_value();
    if (dictionary) {
      std::copy_n(entry_values_.begin() + *found->second, key_count_, values);
    }
  } else {
    Object entry;
    Decode(index, &entry);
    dictionary = entry.type == kDictionary;
    if (dictionary) {
      for (uint64_t i = 0; i < entry.count; ++i) {
        const int key = JobKeyOf(Ref(entry, i), nullptr);
        if (key >= 0) {
          values[key] = static_cast<uint32_t>(Ref(entry, entry.count + i));
        }
      }
    }
    if (shared) {
      std::optional<uint32_t> kept;
      if (dictionary) {
        kept = static_cast<uint32_t>(entry_values_.size());
        entry_values_.insert(entry_values_.end(), values, values + key_count_);
      }
      entries_.emplace(index, kept);
    }
  }
  if (!dictionary) builder_.SetNotJobEntry(job);
}

}  // namespace bplist
}  // namespace sh
