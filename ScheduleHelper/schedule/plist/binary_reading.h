// The binary reader's state, shared by its parts: the read as a whole and
// the trailer (binary_reader.cc), the walk that checks every object the
// root reaches and notes the job table on the way (binary_walk.cc), and the
// jobs' values and the environment read from the checked objects
// (binary_values.cc).
#ifndef SCHEDULEHELPER_SCHEDULE_PLIST_BINARY_READING_H_
#define SCHEDULEHELPER_SCHEDULE_PLIST_BINARY_READING_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "schedule/plist/binary_objects.h"
#include "schedule/plist/shared_texts.h"
#include "schedule/plist/utf16.h"
#include "schedule/schedule_builder.h"
#include "schedule/schedule_reader.h"

namespace sh {
namespace bplist {

class BinaryReader {
 public:
  BinaryReader(std::string_view bytes, const ReaderLimits& limits)
      : builder_(limits.keys != nullptr ? *limits.keys : KeyTable::Helper()),
        key_count_(builder_.keys().job_key_count()),
        limits_(limits),
        bytes_(bytes),
        data_(reinterpret_cast<const unsigned char*>(bytes.data())),
        size_(bytes.size()),
        stop_(limits, kBinaryPiecesPerStopCheck) {}

  // The schedule, or why there is none.
  ScheduleRead Read();

 private:
  static constexpr size_t kTrailerSize = 32;
  enum : uint8_t {
    kUnseen = 0,
    kOpen = 1,
    kDone = 2,
    kShared = 4,  // referenced more than once
    kString = 8,  // a string (so it may be a key)
    // Bits 4 to 7: what the object names as a key of a job entry: 0 not yet
    // compared, 1 no job key, 2 + the job key.
    kJobKeyShift = 4,
    kJobKeyMask = 0xF0,
  };
  static_assert(KeyTable::kMaxJobKeys + 2 <= 16,
                "job keys fit the state's bits");
  // What a container met by the walk is to the schedule. Only the first
  // meeting has a role: a container met again is read apart (ExtractJobs,
  // ReadJob), from objects the walk has already checked.
  // kCommand: a job's command, whose items' texts the schedule will own.
  enum class Role : uint8_t { kNone, kRoot, kJobs, kJob, kCommand };
  // Object and entry numbers fit 32 bits: the file is smaller than 4 GiB.
  static constexpr uint32_t kNoEntry = ~uint32_t{0};
  static constexpr int kCommandKey = static_cast<int>(ScheduleKey::kCommand);
  // The values of a job's keys (object numbers, or kNoEntry).
  using JobValues = std::array<uint32_t, KeyTable::kMaxJobKeys>;
  static constexpr JobValues kNoValues = [] {
    JobValues values{};
    values.fill(kNoEntry);
    return values;
  }();

  bool ReadTrailer();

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

  // --- The walk (binary_walk.cc).
  // Visits every object reachable from the root once, without recursion:
  // each is decoded, a reference outside the table or back into an open
  // container ends the read, and depth and count are held to the limits.
  // The job table is noted on the way, each object where the walk decodes
  // it; the jobs' values are read once the walk has checked them all.
  bool Walk();
  // Key `entry` (object `index`, just met) of a dictionary the schedule
  // reads.
  void NoteKey(Frame* frame, uint64_t entry, uint64_t index, const Met& met);
  // The job under `key`, emptied, with no values noted.
  uint32_t NewJob(std::string_view key);
  void SetJobsTable(const Object& table);
  // The root's `Jobs` value, object `index`, just met.
  void JobsTable(uint64_t index, const Met& met);
  // Job `job`'s entry, object `index`, just met.
  void JobEntry(uint64_t index, uint32_t job, const Met& met);
  // The job table, object `index`, when the walk met it before the root's
  // `Jobs` did.
  void ExtractJobs(uint64_t index);
  // Notes job `job`'s values from entry object `index`, which the walk met
  // before. An entry shared by several keys is read once.
  void ReadJob(uint64_t index, uint32_t job);

  // --- The values (binary_values.cc).
  // Gives every job the values noted for it, each value read from objects
  // the walk has checked; a value shared by several jobs is read once.
  bool FillJobs();
  // Job `job`'s value of `key`, object `index` (see FillJobs for
  // `key_object`), handed to the builder's decoders as what it is.
  void FillValue(uint32_t job, ScheduleKey key, uint64_t index,
                 uint64_t key_object);
  // Integer object `object`'s value; nullopt beyond 64 bits, signed.
  std::optional<int64_t> IntegerOf(const Object& object) const;
  // Own(index, met), but job `job`'s key text for its key object.
  std::optional<TextRef> OwnFor(uint64_t index, uint32_t job,
                                uint64_t key_object, const Met* met = nullptr);
  bool ExtractOci(const Object& root);
  // String object `index` as a text of the schedule (decoded into `met` when
  // given); nullopt when it is no string. A shared string is copied once.
  std::optional<TextRef> Own(uint64_t index, const Met* met = nullptr);

  // Job `job`'s values_.
  uint32_t* ValuesOf(uint32_t job) {
    return values_.data() + size_t{job} * key_count_;
  }
  void ClearValues(uint32_t job) {
    std::fill_n(ValuesOf(job), key_count_, kNoEntry);
  }
  uint32_t job_count() const {
    return static_cast<uint32_t>(values_.size() / key_count_);
  }

  // What a string object's text takes in the schedule's texts, at most (0
  // for other objects).
  static uint64_t TextBytes(const Object& object) {
    if (object.type == kAsciiString) return object.count + 2;
    if (object.type == kUtf16String) return 3 * object.count + 2;
    return 0;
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
          builder_.keys().FindJobKey(View(index, met));
      named = key ? 2 + static_cast<int>(*key) : 1;
      state = static_cast<uint8_t>((state & ~kJobKeyMask) |
                                   (named << kJobKeyShift));
    }
    return named - 2;
  }

  ScheduleBuilder builder_;
  const int key_count_;  // the job keys read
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
  // Per job, the object of each job key's value (key_count_ a job, by the
  // keys' numbers).
  std::vector<uint32_t> values_;
  // Items of the command arrays the walk met, for the table of arguments.
  uint64_t arguments_to_come_ = 0;
  uint64_t texts_to_come_ = 0;
  // What shared objects read as, so that each is read once: strings, job
  // entries (nullopt: not a dictionary; else where its key_count_ values
  // start in `entry_values_`), and container values (by object and job
  // key: the job that read it).
  SharedTexts texts_;
  std::unordered_map<uint64_t, std::optional<uint32_t>> entries_;
  std::vector<uint32_t> entry_values_;
  std::unordered_map<uint64_t, uint32_t> containers_;
  std::string view_;
};

}  // namespace bplist
}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_PLIST_BINARY_READING_H_
