// The binary reader's values: each job's, and the environment, read from
// the objects the walk checked.
#include <algorithm>

#include "schedule/plist/binary_reading.h"

namespace sh {
namespace bplist {

bool BinaryReader::FillJobs() {
  builder_.ReserveArguments(arguments_to_come_);
  builder_.ReserveTexts(texts_to_come_);
  for (uint32_t job = 0; job < job_count(); ++job) {
    if (stop_.Piece()) return Fail(ScheduleCode::kStopped);
    // While every key named a job of its own, job `job` is the table's
    // entry `job`, and its key's object is known: an argument that
    // repeats the key object is the key's text.
    const uint64_t key_object = keys_repeat_ ? kNoEntry : Ref(jobs_table_, job);
    for (int k = 0; k < key_count_; ++k) {
      const uint64_t index = ValuesOf(job)[k];
      if (index == kNoEntry) continue;
      FillValue(job, static_cast<ScheduleKey>(k), index, key_object);
    }
  }
  return true;
}

void BinaryReader::FillValue(uint32_t job, ScheduleKey key, uint64_t index,
                             uint64_t key_object) {
  Met met;
  met.fresh = true;
  Object& object = met.object;
  Decode(index, &object);
  switch (object.type) {
    case kAsciiString:
    case kUtf16String:
      if (!builder_.TakesText(key)) return builder_.SetJobWrongKind(job, key);
      return builder_.SetJobText(job, key,
                                 OwnFor(index, job, key_object, &met));
    case kInteger:
      return builder_.SetJobInteger(job, key, IntegerOf(object));
    case kSimple:
      // Only false (0x08) and true (0x09) decode.
      return builder_.SetJobBoolean(job, key,
                                    (data_[object.payload - 1] & 0x0F) == 0x9);
    case kArray:
    case kDictionary:
      break;
    default:
      return builder_.SetJobWrongKind(job, key);
  }
  // A container shared by several jobs is read once.
  if (state_[index] & kShared) {
    const uint64_t slot = index * key_count_ + static_cast<int>(key);
    auto found = containers_.find(slot);
    if (found != containers_.end()) {
      return builder_.ShareJobValue(job, key, found->second);
    }
    containers_.emplace(slot, job);
  }
  if (object.type == kArray) {
    builder_.BeginJobArray(job, key);
    for (uint64_t i = 0; i < object.count && builder_.WantsItems(job, key);
         ++i) {
      builder_.AddJobArrayItem(job, key,
                               OwnFor(Ref(object, i), job, key_object));
    }
    return;
  }
  builder_.BeginJobDictionary(job, key);
  for (uint64_t i = 0; i < object.count && builder_.WantsEntries(job, key);
       ++i) {
    // The walk saw to it that every key is a string.
    builder_.AddJobDictionaryEntry(
        job, key, *OwnFor(Ref(object, i), job, key_object),
        OwnFor(Ref(object, object.count + i), job, key_object));
  }
}

std::optional<int64_t> BinaryReader::IntegerOf(const Object& object) const {
  const unsigned char* p = data_ + object.payload;
  if (object.count < 8) {  // 1, 2 and 4 bytes: unsigned
    return static_cast<int64_t>(
        ReadBigEndian(p, static_cast<int>(object.count)));
  }
  if (object.count == 8) return static_cast<int64_t>(ReadBigEndian(p, 8));
  // 16 bytes, signed: within 64 bits when the high half only extends the
  // sign of the low one.
  const uint64_t high = ReadBigEndian(p, 8);
  const int64_t low = static_cast<int64_t>(ReadBigEndian(p + 8, 8));
  if (high != (low < 0 ? ~uint64_t{0} : 0)) return std::nullopt;
  return low;
}

std::optional<TextRef> BinaryReader::OwnFor(uint64_t index, uint32_t job,
                                            uint64_t key_object,
                                            const Met* met) {
  if (index == key_object) return builder_.JobAt(job).key;
  return Own(index, met);
}

bool BinaryReader::ExtractOci(const Object& root) {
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

std::optional<TextRef> BinaryReader::Own(uint64_t index, const Met* met) {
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

}  // namespace bplist
}  // namespace sh
