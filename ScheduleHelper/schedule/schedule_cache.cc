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

struct PieceDigest::State {
  XXH3_state_t xxh;
  uint64_t size = 0;
};

PieceDigest::PieceDigest() : state_(std::make_unique<State>()) {
  XXH3_128bits_reset(&state_->xxh);
}

PieceDigest::~PieceDigest() = default;

void PieceDigest::Add(std::string_view piece) {
  XXH3_128bits_update(&state_->xxh, piece.data(), piece.size());
  state_->size += piece.size();
}

BytesDigest PieceDigest::Finish() const {
  const XXH128_hash_t hash = XXH3_128bits_digest(&state_->xxh);
  return BytesDigest{state_->size, hash.low64, hash.high64};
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
  // Time texts move out of the file's bytes, so that the tables can judge
  // without them: room made once, and the bytes let go before the tables
  // are trimmed, so that keeping adds little to the pass's peak.
  size_t moving = 0;
  for (const ScheduleJob& job : schedule.jobs_) {
    if (job.time == JobTime::kString && !(job.time_at & Schedule::kOwnText)) {
      moving += job.time_size;
    }
  }
  if (moving > 0) {
    std::string texts;
    texts.reserve(schedule.texts_.size() + moving);
    texts = schedule.texts_;
    for (ScheduleJob& job : schedule.jobs_) {
      if (job.time != JobTime::kString || (job.time_at & Schedule::kOwnText)) {
        continue;
      }
      const size_t at = texts.size();
      texts.append(schedule.Text(job.time_at, job.time_size));
      job.time_at = static_cast<uint32_t>(at) | Schedule::kOwnText;
    }
    schedule.texts_ = std::move(texts);
  }
  std::string().swap(schedule.bytes_);
  schedule.texts_.shrink_to_fit();
  schedule.jobs_.shrink_to_fit();
  schedule.arguments_.shrink_to_fit();
  schedule.oci_.shrink_to_fit();
  kept_ = std::move(schedule);
}

const Schedule* ScheduleCache::TablesFor(const BytesDigest& digest) const {
  if (!kept_ || last_ != digest) return nullptr;
  return &*kept_;
}

void ScheduleCache::Clear() {
  kept_.reset();
  last_.reset();
}

}  // namespace sh
