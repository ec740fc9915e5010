#include "schedule/schedule_cache.h"

#include <array>
#include <utility>

// Inlined whole: the helper links no hash library, and the hash is one
// call a pass.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace sh {
namespace {

// Compiles the times of `schedule`'s jobs in table order. Schedules repeat
// a few texts over many jobs: a text met again among the last ones kept
// here (a place per hash of it, the text compared whole) is copied, not
// compiled again. Lives for one read; the texts are the schedule's.
std::vector<CompiledTime> CompileTimes(const Schedule& schedule) {
  struct Compiled {
    std::string_view text;
    CompiledTime time;
  };
  constexpr size_t kPlaces = 64;
  std::array<std::optional<Compiled>, kPlaces> places;
  std::vector<CompiledTime> times;
  times.reserve(schedule.jobs().size());
  for (const ScheduleJob& job : schedule.jobs()) {
    const std::optional<std::string_view> text = schedule.TimeSpec(job);
    if (!text) {
      times.push_back(CompileTime(std::nullopt));
      continue;
    }
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a: texts are short
    for (char c : *text)
      hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
    std::optional<Compiled>& place = places[hash % kPlaces];
    if (!place || place->text != *text)
      place = Compiled{*text, CompileTime(text)};
    times.push_back(place->time);
  }
  return times;
}

}  // namespace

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
  std::vector<CompiledTime>().swap(times_);  // before the read: a lower peak
  ScheduleRead read = ReadSchedule(std::move(bytes));
  // Only a schedule is worth keeping; a file that is none is read again.
  if (read.schedule) {
    last_ = digest;
    times_ = CompileTimes(*read.schedule);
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
  // The bytes are let go before the tables are trimmed, so that keeping
  // adds little to the pass's peak. Texts that still point into them are
  // never read again: the times are compiled.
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
  std::vector<CompiledTime>().swap(times_);
}

}  // namespace sh
