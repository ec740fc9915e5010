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

BytesDigest DigestOfPieces(
    const std::function<void(const std::function<void(std::string_view)>&)>&
        feed) {
  XXH3_state_t state;
  XXH3_128bits_reset(&state);
  uint64_t size = 0;
  feed([&](std::string_view piece) {
    XXH3_128bits_update(&state, piece.data(), piece.size());
    size += piece.size();
  });
  const XXH128_hash_t hash = XXH3_128bits_digest(&state);
  return BytesDigest{size, hash.low64, hash.high64};
}

std::shared_ptr<const Schedule> ScheduleCache::Reuse(
    const BytesDigest& digest) {
  reused_ = kept_ != nullptr && digest_ == digest;
  if (!reused_) return nullptr;  // Read follows, with the whole bytes
  unchanged_ = last_read_ == digest;
  last_read_ = digest;
  return kept_;
}

std::shared_ptr<const Schedule> ScheduleCache::Read(
    std::string_view bytes, ScheduleFailure* failure,
    const ReaderLimits& limits) {
  const BytesDigest digest = DigestOf(bytes);
  unchanged_ = last_read_ == digest;
  last_read_ = digest;
  reused_ = kept_ != nullptr && digest_ == digest;
  if (reused_) return kept_;
  // Dropped before the read, so that a pass never holds two schedules.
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
  reused_ = false;
}

}  // namespace sh
