// What the helper says about reading its schedule file from pass to pass:
// every refusal, a file that does not read once, and the file reading
// again once.
#ifndef SCHEDULEHELPER_SCHEDULE_READ_LOG_H_
#define SCHEDULEHELPER_SCHEDULE_READ_LOG_H_

#include <string>

#include "schedule/schedule_file.h"

namespace sh {

class Env;

// A file refused (beyond a limit, not a regular file, not to be trusted) is
// logged at every pass, "error in schedule file <path>: <reason>", as the
// file may be changed back at any time. A file that holds no schedule (cut
// short, no property list, an encoding that does not read) is logged once,
// with the reason (line and column for XML): again only when its bytes or
// the reason change, or after it was gone. The first pass that reads a
// schedule after either logs "schedule file <path> reads again: N jobs".
class ScheduleReadLog {
 public:
  // `env` is not owned and must outlive the log.
  explicit ScheduleReadLog(Env* env) : env_(env) {}

  // After each pass's load of `path`: `unchanged` when the bytes read are
  // those of the last load (ScheduleCache::unchanged()).
  void Loaded(const std::string& path, const ScheduleLoad& load,
              bool unchanged);

 private:
  Env* env_;
  bool failing_ = false;  // a failure was said; no schedule read since
  std::string told_;      // the reason said once, until it changes
};

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_READ_LOG_H_
