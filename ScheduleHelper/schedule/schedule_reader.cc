#include "schedule/schedule_reader.h"

#include <expat.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace sh {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::string_view kJobsKey = "Jobs";
constexpr std::string_view kOciKey = "oci";
constexpr std::string_view kTimeKey = "time";
constexpr std::string_view kCommandKey = "command";

namespace {

bool HasNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Indexes entries by their text, so that a key met again replaces the
// entry it named before. Open addressing; each slot keeps its text's hash,
// so texts are asked of the caller (and compared) only when hashes agree.
class KeyIndex {
 public:
  // The entry named `key`, or `fresh` after recording it under `key`.
  template <typename TextOf>
  uint32_t FindOrAdd(std::string_view key, uint32_t fresh, TextOf&& text_of) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    const uint32_t hash = Hash(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.entry == 0) {
        slot = {fresh + 1, hash};
        ++count_;
        return fresh;
      }
      if (slot.hash == hash && text_of(slot.entry - 1) == key) {
        return slot.entry - 1;
      }
    }
  }
  void Clear() {
    slots_.clear();
    count_ = 0;
  }
  // Room for `count` entries without growing (call while empty).
  void Reserve(size_t count) {
    size_t size = 16;
    while (size * 3 < 4 * count) size *= 2;
    if (size > slots_.size()) slots_.assign(size, Slot{});
  }

 private:
  struct Slot {
    uint32_t entry = 0;  // entry + 1; 0 is free
    uint32_t hash = 0;
  };
  // Eight bytes at a time: keys are short, and this runs once per job.
  static uint32_t Hash(std::string_view key) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    uint64_t h = key.size() * kMul;
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
      uint64_t word;
      memcpy(&word, key.data() + i, sizeof word);
      h = (h ^ word) * kMul;
      h ^= h >> 32;
    }
    uint64_t tail = 0;
    memcpy(&tail, key.data() + i, key.size() - i);
    h = (h ^ tail) * kMul;
    h ^= h >> 29;
    h *= kMul;
    return static_cast<uint32_t>(h >> 32);
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.entry == 0) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].entry != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// libplist's reading of UTF-16: pairs become one character, a lead half
// followed by a second lead drops both, a trail half without a lead is
// dropped, and a lead half before a plain character waits for a trail.
// NUL characters stay.
void AppendUtf16AsUtf8(const unsigned char* p, uint64_t units,
                       std::string* out) {
  bool lead = false;
  uint32_t w = 0;
  for (uint64_t i = 0; i < units; ++i) {
    const uint32_t wc = (p[2 * i] << 8) | p[2 * i + 1];
    if (wc >= 0xD800 && wc <= 0xDBFF) {
      if (!lead) {
        lead = true;
        w = 0x10000 + ((wc & 0x3FF) << 10);
      } else {
        lead = false;
      }
    } else if (wc >= 0xDC00 && wc <= 0xDFFF) {
      if (lead) {
        lead = false;
        w |= wc & 0x3FF;
        out->push_back(static_cast<char>(0xF0 + ((w >> 18) & 0x7)));
        out->push_back(static_cast<char>(0x80 + ((w >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 + ((w >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 + (w & 0x3F)));
      }
    } else if (wc >= 0x800) {
      out->push_back(static_cast<char>(0xE0 + ((wc >> 12) & 0xF)));
      out->push_back(static_cast<char>(0x80 + ((wc >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 + (wc & 0x3F)));
    } else if (wc >= 0x80) {
      out->push_back(static_cast<char>(0xC0 + ((wc >> 6) & 0x1F)));
      out->push_back(static_cast<char>(0x80 + (wc & 0x3F)));
    } else {
      out->push_back(static_cast<char>(wc));
    }
  }
}

}  // namespace

// Fills a Schedule under the rules both readers share: duplicate keys keep
// the last value in the place of the first, and a command's first bad item
// decides its problem.
class ScheduleBuilder {
 public:
  using Span = Schedule::Span;

  explicit ScheduleBuilder(std::string bytes) {
    schedule_.bytes_ = std::move(bytes);
  }

  std::string_view bytes() const { return schedule_.bytes_; }
  std::string* texts() { return &schedule_.texts_; }
  Span FileSpan(uint64_t at, uint64_t size) const {
    return {static_cast<uint32_t>(at), static_cast<uint32_t>(size)};
  }
  // The texts appended to texts() since `start`.
  Span OwnSpan(size_t start) const {
    return {static_cast<uint32_t>(start) | Schedule::kOwnText,
            static_cast<uint32_t>(schedule_.texts_.size() - start)};
  }
  std::string_view TextOf(Span span) const {
    return schedule_.Text(span.at, span.size);
  }

  void SetJobsTable(Schedule::Table table) {
    schedule_.jobs_table_ = table;
    schedule_.jobs_.clear();
    schedule_.arguments_.clear();
    job_index_.Clear();
    keys_ascending_ = true;
  }
  void ReserveJobs(size_t count) {
    schedule_.jobs_.reserve(count);
    expected_jobs_ = count;
  }
  // The job under `key`, emptied for its (new) value.
  ScheduleJob* Job(Span key) { return JobAt(JobIndex(key)); }
  // The same, as its place in the table (which JobAt turns into the job
  // while no job is added).
  __attribute__((always_inline)) uint32_t JobIndex(Span key) {
    std::vector<ScheduleJob>& jobs = schedule_.jobs_;
    const uint32_t fresh = static_cast<uint32_t>(jobs.size());
    // While the keys come in ascending order (as many writers sort them)
    // none can repeat, and the index is not needed.
    const bool ascending =
        keys_ascending_ &&
        (fresh == 0 || schedule_.Key(jobs.back()) < TextOf(key));
    const uint32_t i = ascending ? fresh : IndexedJob(key, fresh);
    if (i == fresh) {
      jobs.emplace_back();
    } else {
      jobs[i] = ScheduleJob();
    }
    ScheduleJob& job = jobs[i];
    job.key_at = key.at;
    job.key_size = key.size;
    return i;
  }
  ScheduleJob* JobAt(uint32_t i) { return &schedule_.jobs_[i]; }
  static void SetTime(ScheduleJob* job, std::optional<Span> text) {
    if (!text) {
      job->time = JobTime::kNotString;
      return;
    }
    job->time = JobTime::kString;
    job->time_at = text->at;
    job->time_size = text->size;
  }
  static void SetCommandProblem(ScheduleJob* job, CommandProblem problem) {
    job->read_problem = problem;
  }
  void BeginCommand(ScheduleJob* job) {
    job->read_problem = CommandProblem::kNone;
    job->command_at = static_cast<uint32_t>(schedule_.arguments_.size());
    job->command_size = 0;
  }
  // An item of the command begun last; nullopt when it is not a string.
  // After a problem `command_size` stays N of it.
  void AddArgument(ScheduleJob* job, std::optional<Span> text) {
    if (job->read_problem != CommandProblem::kNone) return;
    if (!text) {
      job->read_problem = CommandProblem::kItemNotText;
    } else if (HasNul(TextOf(*text))) {
      job->read_problem = CommandProblem::kItemHasNul;
    } else {
      schedule_.arguments_.push_back(*text);
      ++job->command_size;
    }
  }
  // The command of `job` is object `index` of a binary file, read when
  // asked (Schedule::ReadCommand).
  static void DeferCommand(ScheduleJob* job, uint64_t index) {
    job->command_deferred = true;
    job->command_at = static_cast<uint32_t>(index);
  }
  void SetBinaryLayout(uint64_t table_offset, int offset_size, int ref_size) {
    schedule_.binary_.table_offset = table_offset;
    schedule_.binary_.offset_size = static_cast<uint8_t>(offset_size);
    schedule_.binary_.ref_size = static_cast<uint8_t>(ref_size);
  }

  void SetOciTable(Schedule::Table table) {
    schedule_.oci_table_ = table;
    schedule_.oci_.clear();
    oci_index_.Clear();
  }
  void AddOci(Span name, std::optional<Span> value) {
    std::vector<Span>& oci = schedule_.oci_;
    const uint32_t fresh = static_cast<uint32_t>(oci.size() / 2);
    uint32_t i = oci_index_.FindOrAdd(
        TextOf(name), fresh, [&](uint32_t j) { return TextOf(oci[2 * j]); });
    const Span v = value.value_or(Span{Schedule::kNotText, 0});
    if (i == fresh) {
      oci.push_back(name);
      oci.push_back(v);
    } else {
      oci[2 * i + 1] = v;
    }
  }

  Schedule Take() { return std::move(schedule_); }

 private:
  // The job named `key` (or `fresh`, a new one) found through the index; at
  // the first key out of order the keys so far are indexed.
  __attribute__((noinline)) uint32_t IndexedJob(Span key, uint32_t fresh) {
    const std::vector<ScheduleJob>& jobs = schedule_.jobs_;
    auto key_of = [&](uint32_t j) { return schedule_.Key(jobs[j]); };
    if (keys_ascending_) {
      keys_ascending_ = false;
      job_index_.Reserve(std::max<size_t>(expected_jobs_, fresh));
      for (uint32_t j = 0; j < fresh; ++j) {
        job_index_.FindOrAdd(key_of(j), j, key_of);
      }
    }
    return job_index_.FindOrAdd(TextOf(key), fresh, key_of);
  }

  Schedule schedule_;
  KeyIndex job_index_;  // used once the keys are not in ascending order
  bool keys_ascending_ = true;
  size_t expected_jobs_ = 0;
  KeyIndex oci_index_;
};

namespace {

ScheduleRead NoSchedule(std::string reason) {
  ScheduleRead read;
  read.status = ScheduleRead::Status::kNoSchedule;
  read.reason = std::move(reason);
  return read;
}

ScheduleRead Refused(std::string reason) {
  ScheduleRead read;
  read.status = ScheduleRead::Status::kRefused;
  read.reason = std::move(reason);
  return read;
}

std::string DepthReason(const ReaderLimits& limits) {
  return "nested deeper than " + std::to_string(limits.depth) + " levels";
}
std::string ValuesReason(const ReaderLimits& limits) {
  return "more than " + std::to_string(limits.values) + " values";
}

// ---------------------------------------------------------------------------
// Binary property lists

enum ObjectType : uint8_t {
  kSimple = 0x0,
  kInteger = 0x1,
  kReal = 0x2,
  kDate = 0x3,
  kData = 0x4,
  kAsciiString = 0x5,
  kUtf16String = 0x6,
  kUid = 0x8,
  kArray = 0xA,
  kSet = 0xC,  // read as an array, as libplist reads it
  kDictionary = 0xD,
};

struct Object {
  uint8_t type = 0;
  uint64_t payload = 0;  // first byte after marker and count
  uint64_t count = 0;    // characters, bytes or entries
};

inline __attribute__((always_inline)) uint64_t ReadBigEndian(
    const unsigned char* p, int size) {
  // References and offsets are read for every object: the usual widths
  // without a loop.
  switch (size) {
    case 1:
      return p[0];
    case 2:
      return (uint64_t{p[0]} << 8) | p[1];
    case 3:  // offsets in files of 64 KiB to 16 MiB
      return (uint64_t{p[0]} << 16) | (uint64_t{p[1]} << 8) | p[2];
    case 4: {
      uint32_t value;
      memcpy(&value, p, sizeof value);
      return __builtin_bswap32(value);
    }
    default:
      break;
  }
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | p[i];
  return value;
}

// Decodes object `index` of a binary file whose offset table (of
// `offset_size` entries, holding at least `index + 1` of them) starts at
// `table_offset`; false when its offset, marker or length does not fit the
// bytes before the table.
inline __attribute__((always_inline)) bool DecodeObject(
    const unsigned char* data, uint64_t table_offset, int offset_size,
    int ref_size, uint64_t index, Object* object) {
  uint64_t at =
      ReadBigEndian(data + table_offset + index * offset_size, offset_size);
  // As libplist reads them, offsets may point into the header.
  if (at >= table_offset) return false;
  const uint8_t marker = data[at++];
  object->type = marker >> 4;
  const uint8_t low = marker & 0x0F;
  uint64_t width = 1;
  uint64_t count = 0;
  switch (object->type) {
    case kSimple:
      if (low != 0x8 && low != 0x9) return false;  // only false, true
      break;
    case kInteger:
      if (low > 4) return false;
      count = uint64_t{1} << low;
      break;
    case kReal:
      if (low != 2 && low != 3) return false;  // 4 or 8 bytes
      count = uint64_t{1} << low;
      break;
    case kDate:
      if (low != 3) return false;
      count = 8;
      break;
    case kUid:
      if (low > 3) return false;  // 1 to 4 bytes
      count = low + 1;
      break;
    case kSet:
      object->type = kArray;
      [[fallthrough]];
    case kData:
    case kAsciiString:
    case kUtf16String:
    case kArray:
    case kDictionary:
      count = low;
      if (low == 0x0F) {
        // The count follows as an integer of 1, 2, 4 or 8 bytes.
        if (at >= table_offset) return false;
        const uint8_t int_marker = data[at];
        if ((int_marker >> 4) != kInteger || (int_marker & 0x0F) > 3) {
          return false;
        }
        const int int_size = 1 << (int_marker & 0x0F);
        if (table_offset - at - 1 < static_cast<uint64_t>(int_size)) {
          return false;
        }
        count = ReadBigEndian(data + at + 1, int_size);
        at += 1 + int_size;
      }
      if (object->type == kUtf16String) {
        width = 2;
      } else if (object->type == kArray) {
        width = ref_size;
      } else if (object->type == kDictionary) {
        width = 2 * static_cast<uint64_t>(ref_size);
      }
      break;
    default:
      return false;  // ordered sets, UTF-8 strings, unknown markers
  }
  if (at > table_offset) return false;
  if (count > (table_offset - at) / width) return false;
  object->payload = at;
  object->count = count;
  return true;
}

class BinaryReader {
 public:
  BinaryReader(ScheduleBuilder* builder, const ReaderLimits& limits)
      : builder_(builder),
        limits_(limits),
        data_(reinterpret_cast<const unsigned char*>(builder->bytes().data())),
        size_(builder->bytes().size()) {}

  ScheduleRead Read() {
    if (!ReadTrailer()) return NoSchedule("a damaged binary property list");
    ScheduleRead read = Walk();
    if (read.status != ScheduleRead::Status::kSchedule) return read;
    Object root;
    Decode(root_, &root);
    if (root.type != kDictionary) {
      return NoSchedule("no dictionary at the root");
    }
    ExtractOci(root);
    builder_->SetBinaryLayout(table_offset_, offset_size_, ref_size_);
    read.schedule = builder_->Take();
    return read;
  }

 private:
  static constexpr size_t kTrailerSize = 32;
  enum : uint8_t {
    kUnseen = 0,
    kOpen = 1,
    kDone = 2,
    kShared = 4,   // referenced more than once
    kString = 8,   // a string (so it may be a key)
    kNamed = 16,   // compared with the entry names below
    kTime = 32,    // reads "time"
    kCommand = 64  // reads "command"
  };
  // What a container met by the walk is to the schedule. Only the first
  // meeting has a role: a container met again is read apart (ExtractJobs,
  // ReadJob), from objects the walk has already checked.
  enum class Role : uint8_t { kNone, kRoot, kJobs, kJob };
  static constexpr uint64_t kNoEntry = ~uint64_t{0};

  bool ReadTrailer() {
    if (size_ < kBinaryMagic.size() + kTrailerSize) return false;
    const unsigned char* trailer = data_ + size_ - kTrailerSize;
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    num_objects_ = ReadBigEndian(trailer + 8, 8);
    root_ = ReadBigEndian(trailer + 16, 8);
    table_offset_ = ReadBigEndian(trailer + 24, 8);
    const uint64_t table_limit = size_ - kTrailerSize;
    return offset_size_ >= 1 && offset_size_ <= 8 && ref_size_ >= 1 &&
           ref_size_ <= 8 && num_objects_ != 0 && root_ < num_objects_ &&
           table_offset_ >= kBinaryMagic.size() &&
           table_offset_ <= table_limit &&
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
    // The entry (of the dictionary's keys) that the schedule reads, the last
    // of each name: kRoot `Jobs`; kJob `time`, then `command`.
    uint64_t first = kNoEntry;
    uint64_t second = kNoEntry;
  };
  // An object the walk has just met: `fresh` when this meeting decoded it
  // (into `object`), else it was met before.
  struct Met {
    bool fresh = false;
    Object object;
  };

  // Visits every object reachable from the root once, without recursion:
  // each is decoded, a reference outside the table or back into an open
  // container ends the read, and depth and count are held to the limits.
  // The jobs are read on the way, each object where the walk decodes it.
  ScheduleRead Walk() {
    state_.assign(num_objects_, kUnseen);
    std::vector<Frame> stack;
    uint64_t values = 0;
    std::string failure;
    auto enter = [&](uint64_t index, bool as_key, Role role, uint32_t job,
                     Met* met) __attribute__((always_inline))
                     ->bool {
      uint8_t& state = state_[index];
      met->fresh = false;
      if (state & kOpen) {
        failure = "a binary property list that contains itself";
        return false;
      }
      if (state & kDone) {
        state |= kShared;
        // Met first as a value, it may still be no key.
        if (!as_key || (state & kString)) return true;
        failure = "a dictionary key that is not a string";
        return false;
      }
      Object& object = met->object;
      if (!Decode(index, &object)) {
        failure = "a damaged binary property list";
        return false;
      }
      // An empty UTF-16 string is no text to libplist, and no file.
      if (object.type == kUtf16String && object.count == 0) {
        failure = "an empty UTF-16 string";
        return false;
      }
      if (as_key && object.type != kAsciiString &&
          object.type != kUtf16String) {
        failure = "a dictionary key that is not a string";
        return false;
      }
      if (++values > limits_.values) {
        failure = ValuesReason(limits_);
        refused_ = true;
        return false;
      }
      met->fresh = true;
      if (RefCount(object) == 0) {
        const bool text =
            object.type == kAsciiString || object.type == kUtf16String;
        state = kDone | (text ? kString : 0);
        return true;
      }
      if (stack.size() >= static_cast<size_t>(limits_.depth)) {
        failure = DepthReason(limits_);
        refused_ = true;
        return false;
      }
      state = kOpen;
      stack.push_back({object, index, 0, role, job});
      return true;
    };
    Met met;
    if (!enter(root_, false, Role::kRoot, 0, &met)) return Failure(failure);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next_ref == RefCount(frame.object)) {
        state_[frame.index] = (state_[frame.index] & ~kOpen) | kDone;
        stack.pop_back();
        continue;
      }
      const uint64_t r = frame.next_ref++;
      const uint64_t child = Ref(frame.object, r);
      if (child >= num_objects_) {
        return Failure("a binary property list with a reference out of bounds");
      }
      const bool in_dict = frame.object.type == kDictionary;
      const bool as_key = in_dict && r < frame.object.count;
      if (frame.role == Role::kNone || !in_dict) {
        if (!enter(child, as_key, Role::kNone, 0, &met)) {
          return Failure(failure);
        }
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
        if (role == Role::kRoot && entry == frame.first) {
          child_role = Role::kJobs;
        } else if (role == Role::kJobs) {
          child_role = Role::kJob;
          job = job_of_key_.empty() ? static_cast<uint32_t>(entry)
                                    : job_of_key_[entry];
        }
      }
      if (!enter(child, as_key, child_role, job, &met)) {
        return Failure(failure);
      }
      if (as_key) {
        NoteKey(&stack[at], entry, child, met);
      } else if (child_role == Role::kJobs) {
        JobsTable(child, met);
      } else if (child_role == Role::kJob) {
        JobEntry(child, job, met);
      } else if (role == Role::kJob) {
        const Frame& entry_frame = stack[at];
        ScheduleJob* filled = builder_->JobAt(entry_frame.job);
        if (entry == entry_frame.first) {
          ScheduleBuilder::SetTime(filled, MetText(child, met));
        } else if (entry == entry_frame.second) {
          ScheduleBuilder::DeferCommand(filled, child);
        }
      }
    }
    ScheduleRead read;
    read.status = ScheduleRead::Status::kSchedule;
    return read;
  }

  ScheduleRead Failure(std::string reason) {
    return refused_ ? Refused(std::move(reason))
                    : NoSchedule(std::move(reason));
  }

  // Key `entry` (object `index`, just met) of a dictionary the schedule
  // reads.
  void NoteKey(Frame* frame, uint64_t entry, uint64_t index, const Met& met) {
    switch (frame->role) {
      case Role::kRoot:
        if (builder_->TextOf(*MetText(index, met)) == kJobsKey) {
          frame->first = entry;
        }
        break;
      case Role::kJobs: {
        // Jobs are made in key order; a key met again names the job of the
        // first, so from then on each value's job is noted.
        const uint32_t job = builder_->JobIndex(*MetText(index, met));
        if (job != entry && job_of_key_.empty()) {
          job_of_key_.resize(entry);
          for (uint64_t i = 0; i < entry; ++i) {
            job_of_key_[i] = static_cast<uint32_t>(i);
          }
        }
        if (!job_of_key_.empty()) job_of_key_.push_back(job);
        break;
      }
      case Role::kJob: {
        const uint8_t names = Names(index, met);
        if (names & kTime) frame->first = entry;
        if (names & kCommand) frame->second = entry;
        break;
      }
      case Role::kNone:
        break;
    }
  }

  // The root's `Jobs` value, object `index`, just met.
  void JobsTable(uint64_t index, const Met& met) {
    if (!met.fresh) return ExtractJobs(index);
    if (met.object.type != kDictionary) {
      builder_->SetJobsTable(Schedule::Table::kWrongKind);
      return;
    }
    builder_->SetJobsTable(Schedule::Table::kDictionary);
    // Keys that repeat share few objects: the table holds at most one job
    // per object.
    builder_->ReserveJobs(std::min(met.object.count, num_objects_));
  }

  // Job `job`'s entry, object `index`, just met.
  void JobEntry(uint64_t index, uint32_t job, const Met& met) {
    ScheduleJob* filled = builder_->JobAt(job);
    if (!met.fresh) return ReadJob(index, filled);
    const uint32_t key_at = filled->key_at, key_size = filled->key_size;
    *filled = ScheduleJob();
    filled->key_at = key_at;
    filled->key_size = key_size;
    if (met.object.type != kDictionary) filled->time = JobTime::kNotJobEntry;
  }

  // The string object `index` as a span; nullopt when it is no string.
  std::optional<ScheduleBuilder::Span> Text(uint64_t index) {
    Object object;
    Decode(index, &object);
    return Text(index, object);
  }
  std::optional<ScheduleBuilder::Span> Text(uint64_t index,
                                            const Object& object) {
    if (object.type == kAsciiString) {
      return builder_->FileSpan(object.payload, object.count);
    }
    if (object.type != kUtf16String) return std::nullopt;
    if (state_[index] & kShared) {
      auto found = utf16_.find(index);
      if (found != utf16_.end()) return found->second;
    }
    const size_t start = builder_->texts()->size();
    AppendUtf16AsUtf8(data_ + object.payload, object.count, builder_->texts());
    ScheduleBuilder::Span span = builder_->OwnSpan(start);
    if (state_[index] & kShared) utf16_.emplace(index, span);
    return span;
  }
  // The same for an object just met, decoded again only if met before.
  std::optional<ScheduleBuilder::Span> MetText(uint64_t index, const Met& met) {
    return met.fresh ? Text(index, met.object) : Text(index);
  }

  // Which of the entry names key object `index` reads as; a key object
  // shared by many entries is compared once.
  uint8_t Names(uint64_t index, const Met& met) {
    uint8_t& state = state_[index];
    if (!(state & kNamed)) {
      const std::string_view text = builder_->TextOf(*MetText(index, met));
      state |= kNamed | (text == kTimeKey      ? kTime
                         : text == kCommandKey ? kCommand
                                               : 0);
    }
    return state & (kTime | kCommand);
  }

  // The value of the last entry under `key` in a dictionary, if any.
  std::optional<uint64_t> LastValue(const Object& dict, std::string_view key) {
    std::optional<uint64_t> found;
    for (uint64_t i = 0; i < dict.count; ++i) {
      if (KeyIs(Ref(dict, i), key)) found = Ref(dict, dict.count + i);
    }
    return found;
  }
  // A job entry's `time` and `command` (the last of each), in one look at
  // its keys.
  void JobItems(const Object& entry, std::optional<uint64_t>* time,
                std::optional<uint64_t>* command) {
    for (uint64_t i = 0; i < entry.count; ++i) {
      const uint8_t names = Names(Ref(entry, i), Met{});
      if (names & kTime) *time = Ref(entry, entry.count + i);
      if (names & kCommand) *command = Ref(entry, entry.count + i);
    }
  }
  // Whether key object `index` reads as `key`, without copying it.
  bool KeyIs(uint64_t index, std::string_view key) {
    return builder_->TextOf(*Text(index)) == key;
  }

  // The job table, object `index`, when the walk met it before the root's
  // `Jobs` did.
  void ExtractJobs(uint64_t index) {
    Object table;
    Decode(index, &table);
    if (table.type != kDictionary) {
      builder_->SetJobsTable(Schedule::Table::kWrongKind);
      return;
    }
    builder_->SetJobsTable(Schedule::Table::kDictionary);
    builder_->ReserveJobs(std::min(table.count, num_objects_));
    for (uint64_t i = 0; i < table.count; ++i) {
      ScheduleJob* job = builder_->Job(*Text(Ref(table, i)));
      ReadJob(Ref(table, table.count + i), job);
    }
  }

  void ExtractOci(const Object& root) {
    std::optional<uint64_t> oci = LastValue(root, kOciKey);
    if (!oci) return;
    Object table;
    Decode(*oci, &table);
    if (table.type != kDictionary) {
      builder_->SetOciTable(Schedule::Table::kWrongKind);
      return;
    }
    builder_->SetOciTable(Schedule::Table::kDictionary);
    for (uint64_t i = 0; i < table.count; ++i) {
      builder_->AddOci(*Text(Ref(table, i)), Text(Ref(table, table.count + i)));
    }
  }

  // Fills `job` from entry object `index`, which the walk met before. An
  // entry shared by several keys is read once and copied.
  void ReadJob(uint64_t index, ScheduleJob* job) {
    const uint32_t key_at = job->key_at, key_size = job->key_size;
    const bool shared = state_[index] & kShared;
    auto found = shared ? jobs_.find(index) : jobs_.end();
    if (found != jobs_.end()) {
      *job = found->second;
    } else {
      *job = ScheduleJob();
      Object entry;
      Decode(index, &entry);
      if (entry.type != kDictionary) {
        job->time = JobTime::kNotJobEntry;
      } else {
        std::optional<uint64_t> time, command;
        JobItems(entry, &time, &command);
        if (time) ScheduleBuilder::SetTime(job, Text(*time));
        if (command) ScheduleBuilder::DeferCommand(job, *command);
      }
      if (shared) jobs_.emplace(index, *job);
    }
    job->key_at = key_at;
    job->key_size = key_size;
  }

  ScheduleBuilder* builder_;
  const ReaderLimits& limits_;
  const unsigned char* data_;
  uint64_t size_;
  int offset_size_ = 0;
  int ref_size_ = 0;
  uint64_t num_objects_ = 0;
  uint64_t root_ = 0;
  uint64_t table_offset_ = 0;
  bool refused_ = false;
  std::vector<uint8_t> state_;
  // Once a key of the job table has repeated: the job of each value.
  std::vector<uint32_t> job_of_key_;
  // What shared objects read as, so that each is read once.
  std::unordered_map<uint64_t, ScheduleBuilder::Span> utf16_;
  std::unordered_map<uint64_t, ScheduleJob> jobs_;
};

// ---------------------------------------------------------------------------
// XML property lists

// The code points of windows-1252's bytes 0x80 to 0x9F (-1: none), the
// rest being ISO-8859-1's.
constexpr int kWindows1252High[32] = {
    0x20AC, -1,     0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, -1,     0x017D, -1,
    -1,     0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, -1,     0x017E, 0x0178,
};

class XmlReader {
 public:
  XmlReader(ScheduleBuilder* builder, const ReaderLimits& limits)
      : builder_(builder), limits_(limits) {}

  ScheduleRead Read() {
    // The parser decodes the encoding the file declares (or its byte-order
    // mark shows) and hands over UTF-8.
    const std::string_view text = builder_->bytes();
    parser_ = XML_ParserCreate(nullptr);
    if (parser_ == nullptr) return NoSchedule("out of memory");
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlReader::OnStart, &XmlReader::OnEnd);
    XML_SetCharacterDataHandler(parser_, &XmlReader::OnText);
    XML_SetUnknownEncodingHandler(parser_, &XmlReader::OnUnknownEncoding,
                                  nullptr);
    // Entities beyond the five predefined ones are no part of a property
    // list; a file that declares or uses one is none.
    XML_SetEntityDeclHandler(parser_, &XmlReader::OnEntityDecl);
    XML_SetSkippedEntityHandler(parser_, &XmlReader::OnSkippedEntity);
    // Nor are processing instructions, which libplist reads otherwise.
    XML_SetProcessingInstructionHandler(parser_, &XmlReader::OnInstruction);
    // In pieces, so that the parser holds no second copy of the file. It
    // scans a token that a piece leaves unfinished again at the next one:
    // while one is pending, each piece is as long as what is pending, so
    // that a token as large as the file costs a few scans of it, not one
    // per piece.
    std::string_view rest = text;
    XML_Status status = XML_STATUS_OK;
    do {
      const uint64_t given = text.size() - rest.size();
      const XML_Index at = XML_GetCurrentByteIndex(parser_);
      const uint64_t pending =
          at >= 0 && static_cast<uint64_t>(at) <= given ? given - at : given;
      const std::string_view piece =
          rest.substr(0, std::max<uint64_t>(kPieceBytes, pending));
      rest.remove_prefix(piece.size());
      status = XML_Parse(parser_, piece.data(), static_cast<int>(piece.size()),
                         rest.empty());
    } while (status == XML_STATUS_OK && !rest.empty());
    if (status == XML_STATUS_ERROR && failure_.empty() && !not_schedule_) {
      failure_ = XML_ErrorString(XML_GetErrorCode(parser_));
    }
    // Where the parser stopped, for whoever opens the file (both count
    // from 1, as editors do).
    const std::string where =
        " at line " + std::to_string(XML_GetCurrentLineNumber(parser_)) +
        ", column " + std::to_string(XML_GetCurrentColumnNumber(parser_) + 1);
    XML_ParserFree(parser_);
    if (not_schedule_) return NoSchedule("no dictionary at the root");
    if (!failure_.empty()) {
      return refused_ ? Refused(failure_)
                      : NoSchedule("not a property list: " + failure_ + where);
    }
    // The document ends with the plist element; without it the file was
    // caught half-written.
    if (!complete_) return NoSchedule("not a complete property list");
    ScheduleRead read;
    read.status = ScheduleRead::Status::kSchedule;
    read.schedule = builder_->Take();
    return read;
  }

 private:
  // The parser's buffer holds one piece and what a piece left pending:
  // small pieces keep the memory a pass touches small.
  static constexpr uint64_t kPieceBytes = 8 << 10;

  enum class Kind : uint8_t {
    kPlist,
    kDict,
    kArray,
    kKey,
    kString,
    kOther,  // integer, real, date, data, true, false
  };
  // What a value is to the schedule.
  enum class Role : uint8_t {
    kNone,
    kRoot,
    kJobs,
    kJob,
    kTime,
    kCommand,
    kArgument,
    kOci,
    kOciValue,
  };
  struct Frame {
    Kind kind;
    Role role;
    // Dictionaries: whether a key waits for its value, and that key.
    bool key_pending = false;
    ScheduleBuilder::Span key{0, 0};
    size_t text_start = 0;  // strings and keys: where their text begins
    bool capture = false;
    // A captured text that so far is one run of the file's bytes stays a
    // span of the file; it is copied to the texts only when a piece that
    // is not next to it follows.
    bool in_file = false;
    ScheduleBuilder::Span file{0, 0};
  };
  // The text a captured frame holds.
  ScheduleBuilder::Span TextOf(const Frame& frame) const {
    return frame.in_file ? frame.file : builder_->OwnSpan(frame.text_start);
  }

  void Fail(std::string reason, bool refused = false) {
    if (failure_.empty()) {
      failure_ = std::move(reason);
      refused_ = refused;
    }
    Stop();
  }
  // The parser may still report the rest of the current tag; such events
  // are ignored.
  void Stop() {
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  static bool KindOf(const char* name, Kind* kind) {
    static constexpr struct {
      const char* name;
      Kind kind;
    } kNames[] = {
        {"plist", Kind::kPlist},   {"dict", Kind::kDict},
        {"array", Kind::kArray},   {"key", Kind::kKey},
        {"string", Kind::kString}, {"integer", Kind::kOther},
        {"real", Kind::kOther},    {"date", Kind::kOther},
        {"data", Kind::kOther},    {"true", Kind::kOther},
        {"false", Kind::kOther},
    };
    for (const auto& entry : kNames) {
      if (strcmp(name, entry.name) == 0) {
        *kind = entry.kind;
        return true;
      }
    }
    return false;
  }

  // The role of a value given the container it stands in.
  Role ChildRole(Frame* parent, Kind kind) {
    switch (parent->role) {
      case Role::kJobs:
        job_ = builder_->Job(parent->key);
        if (kind != Kind::kDict) {
          job_->time = JobTime::kNotJobEntry;
          return Role::kNone;
        }
        return Role::kJob;
      case Role::kRoot:
      case Role::kJob:
      case Role::kOci:
        break;
      case Role::kCommand:
        return Role::kArgument;
      default:
        return Role::kNone;
    }
    const std::string_view key = builder_->TextOf(parent->key);
    if (parent->role == Role::kOci) return Role::kOciValue;
    if (parent->role == Role::kRoot) {
      if (key == kJobsKey) {
        builder_->SetJobsTable(kind == Kind::kDict
                                   ? Schedule::Table::kDictionary
                                   : Schedule::Table::kWrongKind);
        return kind == Kind::kDict ? Role::kJobs : Role::kNone;
      }
      if (key == kOciKey) {
        builder_->SetOciTable(kind == Kind::kDict
                                  ? Schedule::Table::kDictionary
                                  : Schedule::Table::kWrongKind);
        return kind == Kind::kDict ? Role::kOci : Role::kNone;
      }
      return Role::kNone;
    }
    // A job entry's items.
    if (key == kTimeKey) {
      if (kind != Kind::kString) ScheduleBuilder::SetTime(job_, std::nullopt);
      return Role::kTime;
    }
    if (key == kCommandKey) {
      if (kind != Kind::kArray) {
        ScheduleBuilder::SetCommandProblem(job_, CommandProblem::kNotArray);
        return Role::kNone;
      }
      builder_->BeginCommand(job_);
      return Role::kCommand;
    }
    return Role::kNone;
  }

  void Start(const char* name) {
    if (stopped_) return;
    Kind kind;
    if (!KindOf(name, &kind)) return Fail("not a property list element");
    if (++values_ > limits_.values) return Fail(ValuesReason(limits_), true);
    if (stack_.size() >= static_cast<size_t>(limits_.depth)) {
      return Fail(DepthReason(limits_), true);
    }
    Frame frame{kind, Role::kNone};
    if (stack_.empty()) {
      if (kind != Kind::kPlist || complete_) return Fail("no plist element");
      stack_.push_back(frame);
      return;
    }
    Frame& parent = stack_.back();
    switch (parent.kind) {
      case Kind::kPlist:
        if (kind == Kind::kPlist || kind == Kind::kKey || root_seen_) {
          return Fail("not a property list");
        }
        root_seen_ = true;
        if (kind != Kind::kDict) {
          // Not a schedule; nothing more needs reading.
          not_schedule_ = true;
          return Stop();
        }
        frame.role = Role::kRoot;
        break;
      case Kind::kDict:
        if (kind == Kind::kPlist) return Fail("not a property list");
        if (kind == Kind::kKey) {
          if (parent.key_pending) return Fail("a key without a value");
          parent.key_pending = true;
          frame.capture =
              parent.role == Role::kRoot || parent.role == Role::kJobs ||
              parent.role == Role::kJob || parent.role == Role::kOci;
          break;
        }
        if (!parent.key_pending) return Fail("a value without a key");
        parent.key_pending = false;
        frame.role = ChildRole(&parent, kind);
        break;
      case Kind::kArray:
        if (kind == Kind::kPlist || kind == Kind::kKey) {
          return Fail("not a property list");
        }
        frame.role = ChildRole(&parent, kind);
        break;
      default:
        return Fail("an element inside a value");
    }
    if (kind == Kind::kString) {
      if (frame.role == Role::kTime) job_->time = JobTime::kString;
      frame.capture = frame.role == Role::kTime ||
                      frame.role == Role::kArgument ||
                      frame.role == Role::kOciValue;
    }
    frame.text_start = builder_->texts()->size();
    stack_.push_back(frame);
  }

  void End() {
    if (stopped_) return;
    Frame frame = stack_.back();
    stack_.pop_back();
    if (frame.kind == Kind::kPlist) {
      if (!root_seen_) return Fail("an empty property list");
      // Only what XML allows may follow (the parser sees to it).
      complete_ = true;
      return;
    }
    if (frame.kind == Kind::kDict && frame.key_pending) {
      return Fail("a key without a value");
    }
    Frame& parent = stack_.back();
    if (frame.kind == Kind::kKey) {
      parent.key = TextOf(frame);
      return;
    }
    std::optional<ScheduleBuilder::Span> text;
    if (frame.kind == Kind::kString) text = TextOf(frame);
    switch (frame.role) {
      case Role::kTime:
        if (text) ScheduleBuilder::SetTime(job_, text);
        break;
      case Role::kArgument:
        builder_->AddArgument(job_, text);
        break;
      case Role::kOciValue:
        builder_->AddOci(parent.key, text);
        break;
      default:
        break;
    }
  }

  void Text(const char* decoded, int length) {
    if (stopped_ || stack_.empty()) return;
    const Kind kind = stack_.back().kind;
    if (kind == Kind::kPlist || kind == Kind::kDict || kind == Kind::kArray) {
      // Between values only white space may stand.
      for (int i = 0; i < length; ++i) {
        const char c = decoded[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
          return Fail("text between values");
        }
      }
      return;
    }
    Frame& frame = stack_.back();
    if (!frame.capture) return;
    // A run of the file's bytes stands for the text only where it is what
    // the parser hands over: not a reference, a line end the parser turns
    // into "\n", or text in another encoding than UTF-8.
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    const int count = XML_GetCurrentByteCount(parser_);
    const std::string_view bytes = builder_->bytes();
    const size_t first = static_cast<size_t>(at);
    if (at >= 0 && count == length && length > 0 &&
        first + count <= bytes.size() &&
        memcmp(bytes.data() + first, decoded, length) == 0) {
      const size_t start = builder_->texts()->size();
      if (start == frame.text_start) {
        // No text of its own yet: a first piece, or one next to the run.
        if (!frame.in_file) {
          frame.in_file = true;
          frame.file = builder_->FileSpan(first, count);
          return;
        }
        if (frame.file.at + frame.file.size == first) {
          frame.file.size += count;
          return;
        }
      }
      OwnText(&frame)->append(bytes.substr(first, count));
      return;
    }
    OwnText(&frame)->append(decoded, length);
  }
  // The texts, with `frame`'s run of the file copied there first.
  std::string* OwnText(Frame* frame) {
    std::string* texts = builder_->texts();
    if (frame->in_file) {
      frame->in_file = false;
      texts->append(builder_->TextOf(frame->file));
    }
    return texts;
  }

  static void XMLCALL OnStart(void* self, const XML_Char* name,
                              const XML_Char**) {
    static_cast<XmlReader*>(self)->Start(name);
  }
  static void XMLCALL OnEnd(void* self, const XML_Char*) {
    static_cast<XmlReader*>(self)->End();
  }
  static void XMLCALL OnText(void* self, const XML_Char* text, int length) {
    static_cast<XmlReader*>(self)->Text(text, length);
  }
  // Encodings the parser does not know itself but Python's reads: the
  // single-byte windows-1252 (and Latin-1 under Python's names for it).
  static int XMLCALL OnUnknownEncoding(void*, const XML_Char* name,
                                       XML_Encoding* info) {
    const bool windows = strcasecmp(name, "windows-1252") == 0 ||
                         strcasecmp(name, "cp1252") == 0;
    const bool latin1 =
        strcasecmp(name, "latin-1") == 0 || strcasecmp(name, "latin1") == 0;
    if (!windows && !latin1) return XML_STATUS_ERROR;
    for (int i = 0; i < 256; ++i) info->map[i] = i;
    if (windows) {
      for (int i = 0; i < 32; ++i) info->map[0x80 + i] = kWindows1252High[i];
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }
  static void XMLCALL OnEntityDecl(void* self, const XML_Char*, int,
                                   const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
    static_cast<XmlReader*>(self)->Fail("an entity declaration");
  }
  static void XMLCALL OnInstruction(void* self, const XML_Char*,
                                    const XML_Char*) {
    static_cast<XmlReader*>(self)->Fail("a processing instruction");
  }
  static void XMLCALL OnSkippedEntity(void* self, const XML_Char*, int) {
    static_cast<XmlReader*>(self)->Fail("an undeclared entity");
  }

  ScheduleBuilder* builder_;
  const ReaderLimits& limits_;
  XML_Parser parser_ = nullptr;
  std::vector<Frame> stack_;
  ScheduleJob* job_ = nullptr;  // the job whose entry is being read
  uint64_t values_ = 0;
  bool root_seen_ = false;
  bool not_schedule_ = false;  // the root is no dictionary
  bool complete_ = false;      // the plist element has ended
  bool stopped_ = false;
  bool refused_ = false;
  std::string failure_;
};

}  // namespace

CommandProblem Schedule::ReadCommand(const ScheduleJob& job,
                                     std::vector<std::string>* arguments,
                                     uint32_t* item) const {
  if (!job.command_deferred) {
    *item = job.command_size;
    if (job.read_problem == CommandProblem::kNone && arguments != nullptr) {
      arguments->reserve(job.command_size);
      for (uint32_t i = 0; i < job.command_size; ++i) {
        const Span& span = arguments_[job.command_at + i];
        arguments->emplace_back(Text(span.at, span.size));
      }
    }
    return job.read_problem;
  }
  // The read walked every object the root reaches, this command and its
  // items among them: each decodes, and each reference is in the table.
  // Should one not decode all the same, it reads as no array, no string.
  const unsigned char* data =
      reinterpret_cast<const unsigned char*>(bytes_.data());
  auto decode = [&](uint64_t index, Object* object) {
    DecodeObject(data, binary_.table_offset, binary_.offset_size,
                 binary_.ref_size, index, object);
  };
  Object command;
  decode(job.command_at, &command);
  if (command.type != kArray) return CommandProblem::kNotArray;
  std::vector<std::string> read;
  if (arguments != nullptr) read.reserve(command.count);
  std::string utf8;
  for (uint64_t i = 0; i < command.count; ++i) {
    *item = static_cast<uint32_t>(i);
    Object argument;
    decode(ReadBigEndian(data + command.payload + i * binary_.ref_size,
                         binary_.ref_size),
           &argument);
    std::string_view text;
    if (argument.type == kAsciiString) {
      text = std::string_view(bytes_).substr(argument.payload, argument.count);
    } else if (argument.type == kUtf16String) {
      utf8.clear();
      AppendUtf16AsUtf8(data + argument.payload, argument.count, &utf8);
      text = utf8;
    } else {
      return CommandProblem::kItemNotText;
    }
    if (HasNul(text)) return CommandProblem::kItemHasNul;
    if (arguments != nullptr) read.emplace_back(text);
  }
  if (arguments != nullptr) *arguments = std::move(read);
  return CommandProblem::kNone;
}

CommandProblem Schedule::Problem(const ScheduleJob& job) const {
  uint32_t item = 0;
  return ReadCommand(job, nullptr, &item);
}

std::vector<std::string> Schedule::Arguments(const ScheduleJob& job) const {
  std::vector<std::string> arguments;
  uint32_t item = 0;
  ReadCommand(job, &arguments, &item);
  return arguments;
}

std::string Schedule::CommandReason(const ScheduleJob& job) const {
  uint32_t problem_item = 0;
  const CommandProblem problem = ReadCommand(job, nullptr, &problem_item);
  const std::string item = "command item " + std::to_string(problem_item);
  switch (problem) {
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
  if (oci_table_ == Table::kAbsent) {
    return std::optional<std::vector<std::string>>();
  }
  if (oci_table_ == Table::kWrongKind) {
    return Failure{"oci is not a dictionary of strings"};
  }
  std::vector<std::string> environment;
  environment.reserve(oci_.size() / 2);
  for (size_t i = 0; i < oci_.size(); i += 2) {
    const std::string_view name = Text(oci_[i].at, oci_[i].size);
    // A name with '=' or NUL, or a value with NUL, cannot reach a process
    // as it stands; passing a shortened one would be worse than nothing.
    if (oci_[i + 1].at == kNotText) {
      return Failure{"oci value of " + std::string(name) + " is not a string"};
    }
    const std::string_view value = Text(oci_[i + 1].at, oci_[i + 1].size);
    if (name.empty()) return Failure{"oci has an empty name"};
    if (name.find('=') != std::string_view::npos || HasNul(name)) {
      return Failure{"oci name " +
                     std::string(name.substr(0, name.find('\0'))) +
                     " holds '=' or a NUL byte"};
    }
    if (HasNul(value)) {
      return Failure{"oci value of " + std::string(name) + " holds a NUL byte"};
    }
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name);
    entry += '=';
    entry.append(value);
    environment.push_back(std::move(entry));
  }
  return std::optional<std::vector<std::string>>(std::move(environment));
}

ScheduleRead ReadSchedule(std::string bytes, const ReaderLimits& limits) {
  if (bytes.size() > limits.bytes) {
    return Refused("larger than " + std::to_string(limits.bytes) + " bytes");
  }
  const bool binary =
      std::string_view(bytes).substr(0, kBinaryMagic.size()) == kBinaryMagic;
  ScheduleBuilder builder(std::move(bytes));
  if (binary) return BinaryReader(&builder, limits).Read();
  return XmlReader(&builder, limits).Read();
}

}  // namespace sh
