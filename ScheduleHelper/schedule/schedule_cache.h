// Keeps what the last read made of the schedule file's bytes between
// passes, without the bytes: a pass whose file holds the same bytes as the
// last one's takes those tables instead of reading the file again.
//
// A schedule is a function of its bytes alone, so this changes no answer;
// it only spares the idle helper a parse a minute (expat tokenising some
// 230 KB for a thousand XML jobs). The file is still read and checked
// afresh every pass: "the same bytes" is decided on what was read that
// minute, never on times or sizes the file system reports.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_CACHE_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_CACHE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/compiled_time.h"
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

// Digests bytes given a piece at a time, as DigestOf digests them whole.
class PieceDigest {
 public:
  PieceDigest();
  ~PieceDigest();
  void Add(std::string_view piece);
  BytesDigest Finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;  // owned
};

class ScheduleCache {
 public:
  // ReadSchedule(bytes) with the default limits, taking the tables given
  // back by Keep() when `bytes` have the digest of the bytes the last Read
  // was given; the schedule then owns `bytes` as if it had read them.
  // Anything kept is dropped before a read afresh, so a pass never holds
  // two schedules. The jobs' times are compiled here, once per new bytes
  // (see times()).
  ScheduleRead Read(std::string bytes);

  // Takes back the schedule the last Read returned, once its pass is done
  // with it: its tables are kept, its bytes let go. A schedule that did not
  // come from the last Read is dropped.
  void Keep(Schedule schedule);

  // Drops whatever is kept (a pass that found no file to read).
  void Clear();

  // The kept tables, if they were read from bytes of `digest`: jobs()
  // answers (judge them by times()), nothing else; Read() gives them back
  // whole. Valid until the next call of another method. Null when nothing
  // is kept for `digest`.
  const Schedule* TablesFor(const BytesDigest& digest) const;
  bool has_tables() const { return kept_.has_value(); }

  // Whether the last Read took kept tables instead of reading the bytes.
  bool reused() const { return reused_; }

  // The compiled time of each job of the last Read's schedule (the kept
  // tables' once given back), in table order; empty when there is none.
  const std::vector<CompiledTime>& times() const { return times_; }

 private:
  std::optional<BytesDigest> last_;  // of the bytes of the last Read
  std::optional<Schedule> kept_;     // their tables, without the bytes
  bool reused_ = false;
  std::vector<CompiledTime> times_;  // of the jobs of `last_`
};

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_CACHE_H_
