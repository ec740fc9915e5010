// Keeps the schedule the last read made of the file's bytes between passes:
// a pass whose file holds the same bytes as the last one's takes that
// schedule instead of parsing the bytes again.
//
// A schedule is a function of its bytes alone, so this changes no answer;
// it only spares the idle helper a parse a minute (expat tokenising the
// whole file). The file is still read and checked
// afresh every pass: "the same bytes" is decided on what was read that
// minute, never on times or sizes the file system reports.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_CACHE_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_CACHE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "schedule/schedule.h"
#include "schedule/schedule_code.h"
#include "schedule/schedule_reader.h"

namespace sh {

// What stands for a file's bytes: their size and a 128-bit hash of them
// (XXH3). Two different files that a writer did not craft to collide give
// the same digest with a chance of 2^-128; one who can craft them can write
// the schedule file, and so start anything anyway.
struct BytesDigest {
  uint64_t size = 0;
  uint64_t low = 0, high = 0;
  bool operator==(const BytesDigest&) const = default;
};
BytesDigest DigestOf(std::string_view bytes);
// The digest of the bytes `feed` hands to the function it is given, piece
// by piece (the same as DigestOf their concatenation).
BytesDigest DigestOfPieces(
    const std::function<void(const std::function<void(std::string_view)>&)>&
        feed);

class ScheduleCache {
 public:
  // The schedule `bytes` hold (read with `limits`), or null with why not in
  // `failure` (may be null): the one kept from the last call when `bytes`
  // have the digest of the bytes it was given, else read afresh. A schedule
  // is kept for the next call; a file that is none is read again.
  std::shared_ptr<const Schedule> Read(std::string_view bytes,
                                       ScheduleFailure* failure,
                                       const ReaderLimits& limits = {});

  // The schedule kept, when `digest` is that of the bytes it was read
  // from (reused() then says so); null otherwise.
  std::shared_ptr<const Schedule> Reuse(const BytesDigest& digest);

  // Drops whatever is kept (a pass that found no file to read).
  void Clear();

  // Whether the file `info` describes is the one a load found trustworthy
  // (Env::MayTrustFile) and has not changed since: same device, inode and
  // inode change time, so no byte, owner, mode or ACL of it is new. Another
  // user who can write a folder above it could only put another file in its
  // place, which is judged afresh. Spares the idle helper a walk a pass.
  bool Trusts(const FileInfo& info) const {
    return trusted_ && info.inode != 0 && info.device == trusted_->device &&
           info.inode == trusted_->inode &&
           info.change_nanos == trusted_->change_nanos;
  }
  void Trust(const FileInfo& info) { trusted_ = info; }

  // Whether the last Read took the kept schedule instead of parsing.
  bool reused() const { return reused_; }
  // Whether the last Read was given the bytes of the Read before it (since
  // the last Clear), whatever they held: a file that is no schedule is
  // read afresh every time, but said to be unchanged.
  bool unchanged() const { return unchanged_; }
  bool has_schedule() const { return kept_ != nullptr; }

 private:
  std::optional<BytesDigest> digest_;     // of the bytes kept_ was read from
  std::shared_ptr<const Schedule> kept_;  // shared with the pass using it
  bool reused_ = false;
  std::optional<BytesDigest> last_read_;  // of the bytes of the last Read
  bool unchanged_ = false;
  std::optional<FileInfo> trusted_;  // the file last found trustworthy
};

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_CACHE_H_
