// The log lines of the jobs one pass could not start, kept readable when
// many fail alike.
#ifndef SCHEDULEHELPER_REFUSAL_LOG_H_
#define SCHEDULEHELPER_REFUSAL_LOG_H_

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace sh {

class Env;

// Counts one pass's refusals by reason. The first kLinesPerReason jobs of a
// reason are logged as "error in job <key>: <reason>"; Finish() then logs
// one line "error in N more jobs: <reason>" for every reason that had more.
class RefusalLog {
 public:
  static constexpr size_t kLinesPerReason = 10;

  // `env` is not owned and must outlive the log.
  explicit RefusalLog(Env* env) : env_(env) {}
  // Finishes when Finish() was not called.
  ~RefusalLog();
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // Notes that job `key` was not started for `reason`.
  void Refuse(std::string_view key, const std::string& reason);
  // Logs the counts of the jobs not logged one by one; later calls log
  // nothing until further refusals.
  void Finish();

 private:
  struct Count {
    size_t total = 0;
    size_t unsaid = 0;  // refused beyond the lines logged, not yet counted
  };
  Env* env_;
  std::map<std::string, Count, std::less<>> counts_;  // by reason
  bool unsaid_ = false;  // any reason with jobs not yet counted in the log
};

}  // namespace sh

#endif  // SCHEDULEHELPER_REFUSAL_LOG_H_
