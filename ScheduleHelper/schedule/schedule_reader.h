// The schedule file's bytes → a Schedule, or the code of why not. Binary
// property lists are read straight from the bytes (plist/binary_reader),
// XML ones through expat (plist/xml_reader); both feed a ScheduleBuilder.
// Nothing of the file is built as a tree, and both readers are bounded by
// construction: every length, reference and nesting level is checked where
// it is met, nothing recurses, and a value shared by many references is
// read once.
#ifndef SCHEDULEHELPER_SCHEDULE_SCHEDULE_READER_H_
#define SCHEDULEHELPER_SCHEDULE_SCHEDULE_READER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "schedule/schedule.h"
#include "schedule/schedule_code.h"

namespace sh {

// Limits of the reader. A file beyond one of them is refused, and the pass
// says so (unlike a file that is simply no property list).
// The whole file is held in memory during a pass; 64 MiB is some 600,000
// jobs, far above any real schedule.
inline constexpr uint64_t kMaxScheduleBytes = 64ull << 20;
// Offsets into the file, object numbers and texts are kept in 32 bits.
static_assert(kMaxScheduleBytes < (1ull << 31));
// A schedule needs four levels (root, Jobs, job, command).
inline constexpr int kMaxScheduleDepth = 512;
// Values met in the file: XML elements; in a binary file the root and every
// reference a container holds (a container shared by many references is
// read, and counted, once). A binary container is counted whole where it is
// met, before its references are read.
inline constexpr uint64_t kMaxScheduleValues = 8000000;

// How often a read asks whether to stop: once every so many pieces. A
// binary piece is a reference read; an XML piece is what is handed to the
// parser at once (8 KiB, or what a token left pending). Either is a few
// milliseconds' work at most.
inline constexpr uint32_t kBinaryPiecesPerStopCheck = 1 << 16;
inline constexpr uint32_t kXmlPiecesPerStopCheck = 16;

// What a read did, counted (tests and measurements).
struct ReadCounts {
  uint64_t pieces = 0;  // references read / pieces handed to the parser
  // XML: bytes handed to the parser, with those of a token a piece left
  // unfinished counted again at each piece (the parser scans them again).
  uint64_t scanned_bytes = 0;
  uint64_t stop_checks = 0;  // calls of ReaderLimits::stop
};

// The limits a read holds a file to (tests make them small).
struct ReaderLimits {
  uint64_t bytes = kMaxScheduleBytes;
  int depth = kMaxScheduleDepth;
  uint64_t values = kMaxScheduleValues;
  // Asked before the first piece and then once every `pieces_per_check`
  // pieces (0: the reader's own interval above); true ends the read
  // (kStopped). Null: the read runs to its end. It stands for a stop of
  // the process, which the schedule does not know of.
  std::function<bool()> stop = nullptr;
  uint32_t pieces_per_check = 0;
  ReadCounts* counts = nullptr;  // filled when not null
  // The job keys read (tests read keys of their own); null: the helper's.
  const KeyTable* keys = nullptr;
};

// The counting behind ReaderLimits::stop, one per read.
class StopCounter {
 public:
  StopCounter(const ReaderLimits& limits, uint32_t reader_interval)
      : limits_(limits),
        every_(limits.pieces_per_check != 0 ? limits.pieces_per_check
                                            : reader_interval),
        left_(1) {}
  ~StopCounter() {
    if (limits_.counts != nullptr) limits_.counts->pieces += pieces_;
  }
  // One piece is about to be read; true: stop instead.
  bool Piece() {
    ++pieces_;
    if (--left_ != 0) return false;
    left_ = every_;
    if (!limits_.stop) return false;
    if (limits_.counts != nullptr) ++limits_.counts->stop_checks;
    return limits_.stop();
  }

 private:
  const ReaderLimits& limits_;
  const uint32_t every_;
  uint32_t left_;
  uint64_t pieces_ = 0;
};

// The outcome of a read: a schedule, or why there is none.
struct ScheduleRead {
  std::optional<Schedule> schedule;
  ScheduleFailure failure;  // without a schedule

  ScheduleCode code() const { return failure.code; }
  std::string reason() const { return failure.Reason(); }
  // Beyond a limit of the reader (which the helper says).
  bool refused() const { return !schedule && IsRefusal(failure.code); }

  static ScheduleRead Of(Schedule schedule) {
    ScheduleRead read;
    read.schedule = std::move(schedule);
    return read;
  }
  static ScheduleRead Failed(ScheduleCode code, std::string detail = "") {
    ScheduleRead read;
    read.failure = {code, std::move(detail)};
    return read;
  }
};

// Reads a whole schedule file; the result keeps nothing of `bytes`.
ScheduleRead ReadSchedule(std::string_view bytes,
                          const ReaderLimits& limits = {});

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_SCHEDULE_READER_H_
