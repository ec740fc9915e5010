#include "schedule/schedule_cache.h"

#include <utility>

// Inlined whole: the helper links no hash library, and the hash is one
// call a pass.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace sh {

BytesDigest DigestOf(std::string_view bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  return BytesDigest{bytes.size(), hash.low64, hash.high64};
}

ScheduleRead ScheduleCache::Read(std::string bytes) {
  const BytesDigest digest = DigestOf(bytes);
  reused_ = kept_.has_value() && last_ == digest;
  if (reused_) {
    ScheduleRead read;
    read.status = ScheduleRead::Status::kSchedule;
    read.schedule = std::move(kept_);
    kept_.reset();
    read.schedule->bytes_ = std::move(bytes);
    return read;
  }
  kept_.reset();
  ScheduleRead read = ReadSchedule(std::move(bytes));
  // Only a schedule is worth keeping; a file that is none is read again.
  if (read.schedule) {
    last_ = digest;
  } else {
    last_.reset();
  }
  return read;
}

void ScheduleCache::Keep(Schedule schedule) {
  if (!last_ || schedule.bytes_.size() != last_->size) {
    Clear();
    return;
  }
  // The tables stay for as long as the file does not change: give back
  // what growing them left spare.
  std::string().swap(schedule.bytes_);
  schedule.texts_.shrink_to_fit();
  schedule.jobs_.shrink_to_fit();
  schedule.arguments_.shrink_to_fit();
  schedule.oci_.shrink_to_fit();
  kept_ = std::move(schedule);
}

void ScheduleCache::Clear() {
  kept_.reset();
  last_.reset();
}

}  // namespace sh
