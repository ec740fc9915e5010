#include "schedule/plist/binary_reader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

#include "schedule/plist/binary_objects.h"
#include "schedule/plist/shared_texts.h"
#include "schedule/plist/utf16.h"
#include "schedule/schedule_builder.h"

namespace sh {
namespace {

using namespace bplist;

static_assert(static_cast<int>(ScheduleKey::kTime) < kJobKeyCount &&
                  static_cast<int>(ScheduleKey::kCommand) < kJobKeyCount,
              "job keys count from 0");

class BinaryReader {
 public:
  BinaryReader(std::string_view bytes, const ReaderLimits& limits)
      : limits_(limits),
        bytes_(bytes),
        data_(reinterpret_cast<const unsigned char*>(bytes.data())),
        size_(bytes.size()),
        stop_(limits, kBinaryPiecesPerStopCheck) {}

  ScheduleRead Read() {
    if (!ReadTrailer()) return ScheduleRead::Failed(ScheduleCode::kDamaged);
    if (!Walk()) return ScheduleRead::Failed(failure_, failure_detail_);
    Object root;
    Decode(root_, &root);
    if (root.type != kDictionary) {
      return ScheduleRead::Failed(ScheduleCode::kRootNotDictionary);
    }
    if (!FillJobs() || !ExtractOci(root)) {
      return ScheduleRead::Failed(failure_, failure_detail_);
    }
    return ScheduleRead::Of(builder_.Take());
  }

 private:
  static constexpr size_t kTrailerSize = 32;
  enum : uint8_t {
    kUnseen = 0,
    kOpen = 1,
    kDone = 2,
    kShared = 4,  // referenced more than once
    kString = 8,  // a string (so it may be a key)
    // Bits 4 to 6: what the object names as a key of a job entry: 0 not yet
    // compared, 1 no job key, 2 + the job key.
    kJobKeyShift = 4,
    kJobKeyMask = 0x70,
  };
  static_assert(kJobKeyCount + 2 <= 8, "job keys fit the state's bits");
  // What a container met by the walk is to the schedule. Only the first
  // meeting has a role: a container met again is read apart (ExtractJobs,
  // ReadJob), from objects the walk has already checked.
  // kCommand: a job's command, whose items' texts the schedule will own.
  enum class Role : uint8_t { kNone, kRoot, kJobs, kJob, kCommand };
  // Object and entry numbers fit 32 bits: the file is smaller than 4 GiB.
  static constexpr uint32_t kNoEntry = ~uint32_t{0};
  static constexpr int kCommandKey = static_cast<int>(ScheduleKey::kCommand);
  // The values of a job's keys (object numbers, or kNoEntry).
  using JobValues = std::array<uint32_t, kJobKeyCount>;
  static constexpr JobValues kNoValues = [] {
    JobValues values{};
    values.fill(kNoEntry);
    return values;
  }();

  bool ReadTrailer() {
    if (size_ < kMagic.size() + kTrailerSize || size_ >= kNoEntry) {
      return false;
    }
    const unsigned char* trailer = data_ + size_ - kTrailerSize;
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    num_objects_ = ReadBigEndian(trailer + 8, 8);
    root_ = ReadBigEndian(trailer + 16, 8);
    table_offset_ = ReadBigEndian(trailer + 24, 8);
    const uint64_t table_limit = size_ - kTrailerSize;
    return offset_size_ >= 1 && offset_size_ <= 8 && ref_size_ >= 1 &&
           ref_size_ <= 8 && num_objects_ != 0 && root_ < num_objects_ &&
           table_offset_ >= kMagic.size() && table_offset_ <= table_limit &&
           num_objects_ <= (table_limit - table_offset_) / offset_size_;
  }

  // Decodes object `index`; false when its offset, marker or length does
  // not fit the file. Every object is decoded by the walk before use.
  bool Decode(uint64_t index, Object* object) const {
    return DecodeObject(data_, table_offset_, offset_size_, ref_size_, index,
                        object);
  }
  static uint64_t RefCount(const Object& object) {
    if (object.type == kArray) return object.count;
    if (object.type == kDictionary) return 2 * object.count;
    return 0;
  }
  // The `i`th reference of a container (dictionaries: keys, then values).
  uint64_t Ref(const Object& object, uint64_t i) const {
    return ReadBigEndian(data_ + object.payload + i * ref_size_, ref_size_);
  }

  struct Frame {
    Object object;
    uint64_t index;
    uint64_t next_ref;
    Role role;
    uint32_t job;  // kJob: the job its entry fills
    // The entries (of the dictionary's keys) the schedule reads, the last
    // of each name: kRoot its `Jobs`, kJob each job key's.
    uint32_t jobs_entry = kNoEntry;
    JobValues entries = kNoValues;
  };
  // An object the walk has just met: `fresh` when this meeting decoded it
  // (into `object`), else it was met before.
  struct Met {
    bool fresh = false;
    Object object;
  };

  bool Fail(ScheduleCode code, std::string detail = "") {
    failure_ = code;
    failure_detail_ = std::move(detail);
    return false;
  }

  // Visits every object reachable from the root once, without recursion:
  // each is decoded, a reference outside the table or back into an open
  // container ends the read, and depth and count are held to the limits.
  // The job table is noted on the way, each object where the walk decodes
  // it; the jobs' values are read once the walk has checked them all.
  bool Walk() {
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
      if (as_key && object.type != kAsciiString &&
          object.type != kUtf16String) {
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
        return Fail(ScheduleCode::kTooManyValues,
                    std::to_string(limits_.values));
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
      if (frame.role == Role::kNone || frame.role == Role::kCommand ||
          !in_dict) {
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
        for (int k = 0; k < kJobKeyCount; ++k) {
          if (entry == entry_frame.entries[k]) {
            values_[entry_frame.job][k] = static_cast<uint32_t>(child);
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

  // Key `entry` (object `index`, just met) of a dictionary the schedule
  // reads.
  void NoteKey(Frame* frame, uint64_t entry, uint64_t index, const Met& met) {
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

  // The job under `key`, emptied, with no values noted.
  uint32_t NewJob(std::string_view key) {
    const uint32_t job = builder_.JobIndex(key);
    if (job == values_.size()) {
      values_.push_back(kNoValues);
    } else {
      values_[job] = kNoValues;
    }
    return job;
  }

  void SetJobsTable(const Object& table) {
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
    values_.reserve(jobs);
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

  // What a string object's text takes in the schedule's texts, at most (0
  // for other objects).
  static uint64_t TextBytes(const Object& object) {
    if (object.type == kAsciiString) return object.count + 2;
    if (object.type == kUtf16String) return 3 * object.count + 2;
    return 0;
  }

  // The root's `Jobs` value, object `index`, just met.
  void JobsTable(uint64_t index, const Met& met) {
    if (!met.fresh) return ExtractJobs(index);
    SetJobsTable(met.object);
  }

  // Job `job`'s entry, object `index`, just met.
  void JobEntry(uint64_t index, uint32_t job, const Met& met) {
    if (!met.fresh) return ReadJob(index, job);
    builder_.ClearJob(job);
    values_[job] = kNoValues;
    if (met.object.type != kDictionary) builder_.SetNotJobEntry(job);
  }

  // The job table, object `index`, when the walk met it before the root's
  // `Jobs` did.
  void ExtractJobs(uint64_t index) {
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

  // Notes job `job`'s values from entry object `index`, which the walk met
  // before. An entry shared by several keys is read once.
  void ReadJob(uint64_t index, uint32_t job) {
    builder_.ClearJob(job);
    const bool shared = state_[index] & kShared;
    auto found = shared ? entries_.find(index) : entries_.end();
    std::optional<JobValues> values;  // nullopt: not a dictionary
    if (found != entries_.end()) {
      values = found->second;
    } else {
      Object entry;
      Decode(index, &entry);
      if (entry.type == kDictionary) {
        values = kNoValues;
        for (uint64_t i = 0; i < entry.count; ++i) {
          const int key = JobKeyOf(Ref(entry, i), nullptr);
          if (key >= 0) {
            (*values)[key] = static_cast<uint32_t>(Ref(entry, entry.count + i));
          }
        }
      }
      if (shared) entries_.emplace(index, values);
    }
    values_[job] = values.value_or(kNoValues);
    if (!values) builder_.SetNotJobEntry(job);
  }

  // Gives every job the values noted for it, each value read from objects
  // the walk has checked; a value shared by several jobs is read once.
  bool FillJobs() {
    builder_.ReserveArguments(arguments_to_come_);
    builder_.ReserveTexts(texts_to_come_);
    for (uint32_t job = 0; job < values_.size(); ++job) {
      if (stop_.Piece()) return Fail(ScheduleCode::kStopped);
      // While every key named a job of its own, job `job` is the table's
      // entry `job`, and its key's object is known: an argument that
      // repeats the key object is the key's text.
      const uint64_t key_object =
          keys_repeat_ ? kNoEntry : Ref(jobs_table_, job);
      for (int k = 0; k < kJobKeyCount; ++k) {
        const uint64_t index = values_[job][k];
        if (index == kNoEntry) continue;
        const ScheduleKey key = static_cast<ScheduleKey>(k);
        if (RowOf(key).shape == KeyShape::kString) {
          builder_.SetJobText(job, key, OwnFor(index, job, key_object));
          continue;
        }
        const bool shared = state_[index] & kShared;
        const uint64_t slot = index * kJobKeyCount + k;
        if (shared) {
          auto found = arrays_.find(slot);
          if (found != arrays_.end()) {
            builder_.ShareJobValue(job, key, found->second);
            continue;
          }
          arrays_.emplace(slot, job);
        }
        Object array;
        Decode(index, &array);
        if (array.type != kArray) {
          builder_.SetJobWrongKind(job, key);
          continue;
        }
        builder_.BeginJobArray(job, key);
        for (uint64_t i = 0; i < array.count && builder_.WantsItems(job, key);
             ++i) {
          builder_.AddJobArrayItem(job, key,
                                   OwnFor(Ref(array, i), job, key_object));
        }
      }
    }
    return true;
  }

  // Own(index), but job `job`'s key text for its key object.
  std::optional<TextRef> OwnFor(uint64_t index, uint32_t job,
                                uint64_t key_object) {
    if (index == key_object) return builder_.JobAt(job).key;
    return Own(index);
  }

  bool ExtractOci(const Object& root) {
    std::optional<uint64_t> oci;
    for (uint64_t i = 0; i < root.count; ++i) {
      if (stop_.Piece()) return Fail(ScheduleCode::kStopped);
      if (FindKey(KeyScope::kRoot, View(Ref(root, i))) == ScheduleKey::kOci) {
        oci = Ref(root, root.count + i);  // the last one counts
      }
    }
    if (!oci) return true;
    Object table;
    Decode(*oci, &table);
    if (table.type != kDictionary) {
      builder_.SetOciTable(Schedule::Table::kWrongKind);
      return true;
    }
    builder_.SetOciTable(Schedule::Table::kDictionary);
    for (uint64_t i = 0; i < table.count; ++i) {
      if (stop_.Piece()) return Fail(ScheduleCode::kStopped);
      builder_.AddOci(*Own(Ref(table, i)), Own(Ref(table, table.count + i)));
    }
    return true;
  }

  // String object `index` as a text of the schedule (decoded into `met` when
  // given); nullopt when it is no string. A shared string is copied once.
  std::optional<TextRef> Own(uint64_t index, const Met* met = nullptr) {
    Object object;
    if (met != nullptr) {
      object = met->object;
    } else {
      Decode(index, &object);
    }
    if (object.type != kAsciiString && object.type != kUtf16String) {
      return std::nullopt;
    }
    const bool shared = state_[index] & kShared;
    if (shared) {
      if (const TextRef* found = texts_.Find(index)) return *found;
    }
    TextRef text;
    if (object.type == kAsciiString) {
      text = builder_.AddText(bytes_.substr(object.payload, object.count));
    } else {
      view_.clear();
      AppendUtf16AsUtf8(data_ + object.payload, object.count, &view_);
      text = builder_.AddText(view_);
    }
    if (shared) texts_.Add(index, text);
    return text;
  }

  // Key object `index` as text, without keeping it: valid until the next
  // call. `met`, when given, is the walk's meeting of it.
  std::string_view View(uint64_t index, const Met* met = nullptr) {
    Object object;
    if (met != nullptr && met->fresh) {
      object = met->object;
    } else {
      Decode(index, &object);
    }
    if (object.type == kAsciiString) {
      return bytes_.substr(object.payload, object.count);
    }
    view_.clear();
    AppendUtf16AsUtf8(data_ + object.payload, object.count, &view_);
    return view_;
  }

  // Which job key key object `index` reads as (-1: none); a key object
  // shared by many entries is compared once.
  int JobKeyOf(uint64_t index, const Met* met) {
    uint8_t& state = state_[index];
    int named = (state & kJobKeyMask) >> kJobKeyShift;
    if (named == 0) {
      const std::optional<ScheduleKey> key =
          FindKey(KeyScope::kJob, View(index, met));
      named = key ? 2 + static_cast<int>(*key) : 1;
      state = static_cast<uint8_t>((state & ~kJobKeyMask) |
                                   (named << kJobKeyShift));
    }
    return named - 2;
  }

  ScheduleBuilder builder_;
  const ReaderLimits& limits_;
  const std::string_view bytes_;
  const unsigned char* data_;
  uint64_t size_;
  int offset_size_ = 0;
  int ref_size_ = 0;
  uint64_t num_objects_ = 0;
  uint64_t root_ = 0;
  uint64_t table_offset_ = 0;
  ScheduleCode failure_ = ScheduleCode::kDamaged;
  std::string failure_detail_;
  std::vector<uint8_t> state_;
  StopCounter stop_;
  // The job table read, and whether one of its keys repeated (so that its
  // entries are no longer its jobs).
  Object jobs_table_;
  bool keys_repeat_ = false;
  // Per job, the object of each job key's value.
  std::vector<JobValues> values_;
  // Items of the command arrays the walk met, for the table of arguments.
  uint64_t arguments_to_come_ = 0;
  uint64_t texts_to_come_ = 0;
  // What shared objects read as, so that each is read once: strings, job
  // entries (nullopt: not a dictionary), and array values (by object and
  // job key: the job that read it).
  SharedTexts texts_;
  std::unordered_map<uint64_t, std::optional<JobValues>> entries_;
  std::unordered_map<uint64_t, uint32_t> arrays_;
  std::string view_;
};

}  // namespace

bool IsBinaryPlist(std::string_view bytes) {
  return bytes.substr(0, kMagic.size()) == kMagic;
}

ScheduleRead ReadBinarySchedule(std::string_view bytes,
                                const ReaderLimits& limits) {
  return BinaryReader(bytes, limits).Read();
}

}  // namespace sh
