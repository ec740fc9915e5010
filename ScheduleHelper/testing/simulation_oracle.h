// The simulation's judge: which minutes the rules judge at each pass, which
// job starts they call for, and whether what the helpers did matches. Knows
// nothing of the helper's code: a small cron reader of its own and the C
// library's local time in the process's zone.
#ifndef SCHEDULEHELPER_TESTING_SIMULATION_ORACLE_H_
#define SCHEDULEHELPER_TESTING_SIMULATION_ORACLE_H_

#include <time.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sh {
namespace sim {

struct SimJob {
  std::string name;
  std::string spec;  // numbers, "*", "*/n", "a-b" and lists of them
};

// The world's schedule of job variant `bits` (a bit a job picks one of two
// time fields of the same length: every variant has the same size).
std::vector<SimJob> ScheduleVariant(int64_t bits);
// `jobs` as an XML property list.
std::string ScheduleXml(const std::vector<SimJob>& jobs);

// Whether `spec` matches the broken-down time `t` by a small cron reader of
// the kit's own: every field must match, the week starting on Sunday.
bool CronSpecMatches(const std::string& spec, const struct tm& t);

// Whether `spec` matches UTC minute `minute` as local time in the process's
// zone (see CronSpecMatches).
bool SpecDue(const std::string& spec, int64_t minute);

// "2026-03-08 07:00 UTC (03:00 local)".
std::string DescribeMinute(int64_t minute);

// What the schedule file held when a pass read it.
struct ScheduleState {
  bool valid = false;    // jobs below are what a reader finds
  bool refused = false;  // there, but refused (one line per pass)
  std::vector<SimJob> jobs;
  // A file that is no schedule: its bytes, said once by each helper until
  // it reads another file (`said`: this pass's helper said these already).
  std::string damaged;
  bool said = false;
};

class Oracle {
 public:
  // A timer action of a helper begins; `first` when the helper has judged
  // no minute yet (a gap before its first is no late pass).
  void BeginAction(int slot, bool first);
  // The action read the clock for its pass: the pass judges at `wall`.
  void BeginPass(int64_t wall_micros, const ScheduleState& schedule);
  void Launch(const std::string& name, bool ok);
  void Log(const std::string& line);
  // The action ended; `interrupted` when killed or stopped before its end.
  void EndAction(bool interrupted);
  // The record on disk was lost or replaced while no helper ran to keep
  // it: the next helper knows the minute `minute` (none when lost), or the
  // later one it knew.
  void RecordReplaced(std::optional<int64_t> minute);
  // A helper starts in `slot`: it has said nothing yet.
  void HelperStarted(int slot);
  // The latest minute any reading of the rules holds as judged.
  std::optional<int64_t> LastJudged() const;

  const std::string& failure() const { return failure_; }
  bool in_pass() const { return pass_; }
  // Whether the pass under way (or the last one) judged any minute.
  bool pass_judged() const { return judged_; }
  int64_t passes() const { return passes_; }
  int64_t starts() const { return starts_; }
  // One line about the last pass, for the history a failure shows.
  const std::string& last_pass_text() const { return last_pass_text_; }

 private:
  using Start = std::pair<std::string, int64_t>;  // job name, UTC minute
  void Fail(const std::string& text);
  void CheckPass(bool interrupted);

  // The last judged minute by each reading of the rules: every pass
  // records its minute (the first), or only a pass that found a schedule
  // does (the second). Where they disagree, a start may or may not come.
  struct Chain {
    std::optional<int64_t> last;
    bool needs_schedule = false;
  };
  std::vector<Chain> chains_ = {Chain{std::nullopt, false},
                                Chain{std::nullopt, true}};
  std::set<Start> started_;
  std::set<Start> optional_;  // may still start, at most once
  // Minutes a reset clock (more than 3 hours back) may judge again.
  int64_t forgiven_through_ = INT64_MIN;
  // Whether each helper said the clock is behind the record, this episode.
  enum class Told { kNo, kYes, kUnknown };
  Told told_behind_[2] = {Told::kNo, Told::kNo};
  bool behind_all_ = false, behind_any_ = false;
  bool judges_all_ = false, judges_any_ = false;
  std::string failure_;
  int64_t passes_ = 0, starts_ = 0;
  std::string last_pass_text_;

  // The action and pass under way.
  int slot_ = -1;
  bool first_ = false;
  bool pass_ = false;
  bool judged_ = false;
  int64_t now_minute_ = 0;
  ScheduleState schedule_;
  std::set<Start> required_;  // this pass must start each once
  std::set<Start> allowed_;   // this pass may start each once
  int expected_notes_min_ = 0, expected_notes_max_ = 0;
  std::vector<std::pair<std::string, bool>> launches_;
  std::vector<std::string> lines_;
};

}  // namespace sim
}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_SIMULATION_ORACLE_H_
