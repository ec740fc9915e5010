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

std::shared_ptr<const Schedule> ScheduleCache::Read(
    std::string_view bytes, ScheduleFailure* failure,
    const ReaderLimits& limits) {
  const BytesDigest digest = DigestOf(bytes);
  unchanged_ = last_read_ == digest;
  last_read_ = digest;
  reused_ = kept_ != nullptr && digest_ == digest;
  if (reused_) return kept_;
  // Dropped before the read, so that a pass never holds two schedules; the
  // buffer stays: `bytes` may be in it.
  kept_.reset();
  digest_.reset();
  ScheduleRead read = ReadSchedule(bytes, limits);
  if (!read.schedule) {
    if (failure != nullptr) *failure = std::move(read.failure);
    return nullptr;
  }
  kept_ = std::make_shared<const Schedule>(std::move(*read.schedule));
  digest_ = digest;
  return kept_;
}

void ScheduleCache::Clear() {
  kept_.reset();
  digest_.reset();
  trusted_.reset();
  last_read_.reset();
  unchanged_ = false;
  std::string().swap(read_buffer_);
}

}  // namespace sh
