#include "testing/simulation_oracle.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>

namespace sh {
namespace sim {
namespace {

// A pass judges at most this many skipped minutes before its own.
constexpr int64_t kCatchUp = 5;
// A record at most this far ahead of the clock is a step back.
constexpr int64_t kStepBack = 3 * 60;
// How far back of its minute a pass's starts are looked for.
constexpr int64_t kLookBack = 2 * kCatchUp;

bool FieldMatches(const std::string& field, int value, int first) {
  if (field == "*") return true;
  size_t start = 0;
  while (start <= field.size()) {
    const size_t comma = field.find(',', start);
    const std::string item = field.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    int low, high, step = 1;
    if (sscanf(item.c_str(), "*/%d", &step) == 1) {
      if (step > 0 && value >= first && (value - first) % step == 0) {
        return true;
      }
    } else if (sscanf(item.c_str(), "%d-%d", &low, &high) == 2) {
      if (value >= low && value <= high) return true;
    } else if (atoi(item.c_str()) == value) {
      return true;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

struct tm LocalOf(int64_t minute) {
  const time_t t = static_cast<time_t>(minute * 60);
  struct tm local = {};
  localtime_r(&t, &local);
  return local;
}

// The minutes a pass at `now` judges after `last`, and the line it owes:
// 0 none, 1 a reset, 2 a skipped stretch.
struct Plan {
  std::vector<int64_t> minutes;
  int note = 0;
  bool behind = false;  // the clock is behind the last judged minute
};

Plan PlanFor(std::optional<int64_t> last, int64_t now) {
  Plan plan;
  if (!last || now == *last + 1) {
    plan.minutes.push_back(now);
  } else if (now > *last) {
    if (now - *last - 1 <= kCatchUp) {
      for (int64_t m = *last + 1; m <= now; ++m) plan.minutes.push_back(m);
    } else {
      plan.minutes.push_back(now);
      plan.note = 2;
    }
  } else if (*last - now > kStepBack) {
    plan.minutes.push_back(now);
    plan.note = 1;
  } else {
    plan.behind = now < *last;
  }
  return plan;
}

std::optional<int64_t> After(std::optional<int64_t> last, const Plan& plan,
                             int64_t now) {
  return plan.minutes.empty() ? last : std::optional<int64_t>(now);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The line a pass owes when it first finds the clock behind the record.
bool IsBehindLine(const std::string& line) {
  return line.find("until the clock passes it") != std::string::npos;
}

// The line a pass owes for a reset clock or a skipped stretch.
bool IsNoteLine(const std::string& line) {
  if (IsBehindLine(line)) return false;
  if (StartsWith(line, "error in clock")) return true;
  return !StartsWith(line, "error in job ") &&
         !StartsWith(line, "error in schedule file ") &&
         !StartsWith(line, "error in lock file ") &&
         !StartsWith(line, "another ScheduleHelper") &&
         line.find("minute") != std::string::npos;
}

}  // namespace

bool CronSpecMatches(const std::string& spec, const struct tm& t) {
  char f[5][64];
  if (sscanf(spec.c_str(), "%63s %63s %63s %63s %63s", f[0], f[1], f[2], f[3],
             f[4]) != 5) {
    return false;
  }
  return FieldMatches(f[0], t.tm_min, 0) && FieldMatches(f[1], t.tm_hour, 0) &&
         FieldMatches(f[2], t.tm_mday, 1) &&
         FieldMatches(f[3], t.tm_mon + 1, 1) &&
         FieldMatches(f[4], t.tm_wday, 0);
}

bool SpecDue(const std::string& spec, int64_t minute) {
  return CronSpecMatches(spec, LocalOf(minute));
}

std::string DescribeMinute(int64_t minute) {
  const time_t t = static_cast<time_t>(minute * 60);
  struct tm utc = {};
  gmtime_r(&t, &utc);
  const struct tm local = LocalOf(minute);
  char text[96];
  snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d UTC (%02d:%02d %s)",
           utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
           utc.tm_min, local.tm_hour, local.tm_min, local.tm_zone);
  return text;
}

void Oracle::Fail(const std::string& text) {
  if (failure_.empty()) failure_ = text;
}

void Oracle::BeginAction(int slot, bool first) {
  slot_ = slot;
  first_ = first;
  pass_ = false;
  launches_.clear();
  lines_.clear();
}

void Oracle::BeginPass(int64_t wall_micros, const ScheduleState& schedule) {
  pass_ = true;
  ++passes_;
  now_minute_ = wall_micros / 60000000 - (wall_micros % 60000000 < 0 ? 1 : 0);
  schedule_ = schedule;
  required_.clear();
  allowed_.clear();
  // Every reading of the rules the helper may follow: where they agree a
  // start is owed, where any allows it a start may come.
  std::vector<Plan> plans;
  for (const Chain& chain : chains_) {
    plans.push_back(PlanFor(chain.last, now_minute_));
  }
  auto in_all = [&](int64_t m) {
    for (const Plan& plan : plans) {
      if (!std::count(plan.minutes.begin(), plan.minutes.end(), m)) {
        return false;
      }
    }
    return true;
  };
  for (const Plan& plan : plans) {
    for (int64_t m : plan.minutes) {
      for (const SimJob& job :
           schedule_.valid ? schedule_.jobs : std::vector<SimJob>()) {
        if (!SpecDue(job.spec, m)) continue;
        allowed_.insert({job.name, m});
        if (in_all(m)) required_.insert({job.name, m});
      }
    }
  }
  bool any_note = false, same_note = true;
  behind_all_ = judges_all_ = true;
  behind_any_ = judges_any_ = false;
  for (const Plan& plan : plans) {
    any_note = any_note || plan.note != 0;
    same_note = same_note && plan.note == plans.front().note;
    behind_all_ = behind_all_ && plan.behind;
    behind_any_ = behind_any_ || plan.behind;
    judges_all_ = judges_all_ && !plan.minutes.empty();
    judges_any_ = judges_any_ || !plan.minutes.empty();
  }
  // A restarted helper may let a stretch go silently: no pass was late.
  expected_notes_max_ = any_note ? 1 : 0;
  expected_notes_min_ = same_note && (plans.front().note == 1 ||
                                      (plans.front().note == 2 && !first_))
                            ? 1
                            : 0;
  judged_ = !plans.front().minutes.empty();
  for (size_t i = 0; i < chains_.size(); ++i) {
    Chain& chain = chains_[i];
    // A reset clock is judged from its new time, as cron does, even where
    // that time was judged before: the minutes judged are forgotten.
    if (plans[i].note == 1) {
      forgiven_through_ = std::max(forgiven_through_, *chain.last);
    }
    if (schedule_.valid || !chain.needs_schedule) {
      chain.last = After(chain.last, plans[i], now_minute_);
    }
  }
  // Readings that came to agree are one.
  for (size_t i = chains_.size(); i-- > 2;) {
    for (size_t j = 0; j < i; ++j) {
      if (chains_[j].last == chains_[i].last) {
        chains_.erase(chains_.begin() + i);
        break;
      }
    }
  }
}

void Oracle::Launch(const std::string& name, bool ok) {
  ++starts_;
  launches_.push_back({name, ok});
}

void Oracle::Log(const std::string& line) { lines_.push_back(line); }

void Oracle::RecordReplaced(std::optional<int64_t> minute) {
  for (Chain& chain : chains_) {
    chain.last = minute && chain.last ? std::max(*minute, *chain.last) : minute;
  }
  // Readings that came to agree are one.
  for (size_t i = chains_.size(); i-- > 2;) {
    if (chains_[i].last == chains_[0].last) chains_.erase(chains_.begin() + i);
  }
}

void Oracle::HelperStarted(int slot) { told_behind_[slot] = Told::kNo; }

std::optional<int64_t> Oracle::LastJudged() const {
  std::optional<int64_t> last;
  for (const Chain& chain : chains_) {
    if (chain.last && (!last || *chain.last > *last)) last = chain.last;
  }
  return last;
}

void Oracle::EndAction(bool interrupted) {
  if (pass_) CheckPass(interrupted);
  pass_ = false;
}

void Oracle::CheckPass(bool interrupted) {
  const std::string where = "helper " + std::to_string(slot_) + "'s pass at " +
                            DescribeMinute(now_minute_);
  last_pass_text_ = where + ":";
  // The helper starts a pass's minutes in order, each minute's jobs in
  // table order. Each start goes to the minute that explains the pass
  // best: one this pass owes, else one left over, else (a fault) any
  // minute it was due in.
  auto index_of = [&](const std::string& name) {
    for (size_t i = 0; i < schedule_.jobs.size(); ++i) {
      if (schedule_.jobs[i].name == name) return static_cast<int>(i);
    }
    return -1;
  };
  std::vector<int> indexes;
  int failed = 0;
  for (const auto& [name, ok] : launches_) {
    if (!ok) ++failed;
    const int index = schedule_.valid ? index_of(name) : -1;
    if (index < 0) {
      Fail(where + " started \"" + name + "\", no job of the schedule");
      return;
    }
    indexes.push_back(index);
  }
  std::vector<int64_t> minutes;
  for (int64_t m = now_minute_ - kLookBack; m <= now_minute_; ++m) {
    minutes.push_back(m);
  }
  for (const Start& start : allowed_) {
    if (start.second < minutes.front())
      minutes.insert(minutes.begin(), start.second);
  }
  std::sort(minutes.begin(), minutes.end());
  minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());
  constexpr int kNever = 1 << 28;
  auto cost = [&](int launch, size_t k) {
    const SimJob& job = schedule_.jobs[indexes[launch]];
    const Start key{job.name, minutes[k]};
    if (!SpecDue(job.spec, minutes[k])) return kNever;
    const bool forgiven = minutes[k] <= forgiven_through_;
    if (started_.count(key) && !forgiven) return 1000;
    if (required_.count(key)) return 0;
    if (allowed_.count(key) || optional_.count(key)) return 1;
    return forgiven ? 2 : 100;
  };
  const size_t n = launches_.size(), k_count = minutes.size();
  std::vector<std::vector<int>> best(n, std::vector<int>(k_count, kNever));
  std::vector<std::vector<int>> from(n, std::vector<int>(k_count, -1));
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < k_count; ++k) {
      const int here = cost(static_cast<int>(i), k);
      if (here >= kNever) continue;
      if (i == 0) {
        best[i][k] = here;
        continue;
      }
      for (size_t before = 0; before <= k; ++before) {
        if (before == k && indexes[i - 1] >= indexes[i]) continue;
        if (best[i - 1][before] + here < best[i][k]) {
          best[i][k] = best[i - 1][before] + here;
          from[i][k] = static_cast<int>(before);
        }
      }
    }
  }
  std::vector<int64_t> assigned(n);
  if (n > 0) {
    int k = -1;
    for (size_t c = 0; c < k_count; ++c) {
      if (best[n - 1][c] < kNever &&
          (k < 0 || best[n - 1][c] < best[n - 1][k])) {
        k = static_cast<int>(c);
      }
    }
    if (k < 0) {
      Fail(where + " started " + std::to_string(n) +
           " jobs in an order no run of minutes since " +
           DescribeMinute(minutes.front()) + " explains");
      return;
    }
    for (size_t i = n; i-- > 0;) {
      assigned[i] = minutes[k];
      k = from[i][k];
    }
  }
  std::set<Start> done;
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = launches_[i].first;
    const int64_t m = assigned[i];
    const Start key{name, m};
    last_pass_text_ += " " + name + "@" + std::to_string(m % 10000);
    if (started_.count(key) && m > forgiven_through_) {
      Fail(where + " started \"" + name + "\" a second time for " +
           DescribeMinute(m));
      return;
    }
    if (!allowed_.count(key) && !optional_.count(key) &&
        m > forgiven_through_) {
      Fail(where + " started \"" + name + "\" for " + DescribeMinute(m) +
           ", a minute the rules do not judge in this pass");
      return;
    }
    started_.insert(key);
    optional_.erase(key);
    done.insert(key);
  }
  for (const Start& key : allowed_) {
    if (done.count(key)) continue;
    if (!interrupted && required_.count(key)) {
      Fail(where + " did not start \"" + key.first + "\" due at " +
           DescribeMinute(key.second));
      return;
    }
    if (!started_.count(key)) optional_.insert(key);
  }
  // Each line said once: a refusal per pass, a line per failed launch (or
  // ten and a count), a reset clock or a skipped stretch once.
  int refusals = 0, job_errors = 0, notes = 0, behind = 0;
  for (const std::string& line : lines_) {
    if (StartsWith(line, "error in schedule file ")) ++refusals;
    if (StartsWith(line, "error in job ")) ++job_errors;
    if (IsNoteLine(line)) ++notes;
    if (IsBehindLine(line)) ++behind;
  }
  // A clock behind the record is said once an episode, which ends at the
  // first pass that judges a minute.
  Told& told = told_behind_[slot_];
  int behind_min = 0, behind_max = 0;
  if (behind_any_ && told != Told::kYes) {
    behind_max = 1;
    if (behind_all_ && told == Told::kNo) behind_min = 1;
  }
  if (!interrupted && (behind < behind_min || behind > behind_max)) {
    Fail(where + " logged " + std::to_string(behind) +
         " lines about a clock behind the record, expected " +
         std::to_string(behind_min) +
         (behind_max != behind_min ? " or 1" : ""));
  }
  if (behind > 0) {
    told = Told::kYes;
  } else if (judges_all_) {
    told = Told::kNo;
  } else if (judges_any_ || interrupted) {
    told = Told::kUnknown;
  }
  const bool owed = !schedule_.damaged.empty() && !schedule_.said;
  if (refusals != (schedule_.refused || owed ? 1 : 0)) {
    Fail(where + " logged " + std::to_string(refusals) +
         " lines about the schedule file, which was " +
         (schedule_.refused ? "refused"
          : owed            ? "damaged and not said yet"
                            : "not refused"));
  }
  if (job_errors < std::min(failed, 10) || job_errors > failed + 1) {
    Fail(where + " logged " + std::to_string(job_errors) + " lines for " +
         std::to_string(failed) + " failed launches");
  }
  if (!interrupted &&
      (notes < expected_notes_min_ || notes > expected_notes_max_)) {
    Fail(where + " logged " + std::to_string(notes) +
         " lines about skipped minutes or a reset clock, expected " +
         std::to_string(expected_notes_min_) +
         (expected_notes_max_ != expected_notes_min_ ? " or 1" : ""));
  }
}

}  // namespace sim
}  // namespace sh
