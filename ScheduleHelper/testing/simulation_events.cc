// Scenarios: drawn from a seed, shrunk when they fail, told as C++.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "testing/simulation.h"
#include "testing/simulation_oracle.h"

namespace sh {
namespace sim {
namespace {

constexpr int64_t kMinuteS = 60;
constexpr int64_t kHourS = 3600;
constexpr int64_t kDayS = 24 * kHourS;

// Instants near the clock changes of the zones (and one far from any).
constexpr int64_t kStarts[] = {
    1772947800,  // 2026-03-08 05:30 UTC, before New York's spring
    1774744200,  // 2026-03-29 00:30 UTC, before Europe's spring
    1775311200,  // 2026-04-04 14:00 UTC, before Lord Howe's autumn
    1783087200,  // 2026-07-03 14:00 UTC, summer
    1791039600,  // 2026-10-03 15:00 UTC, before Lord Howe's spring
    1792888200,  // 2026-10-25 00:30 UTC, before Europe's autumn
    1793511000,  // 2026-11-01 05:30 UTC, before New York's autumn
    1798756200,  // 2026-12-31 22:30 UTC, the year's end
};

class Draw {
 public:
  explicit Draw(uint64_t seed) : engine_(seed) {}
  int64_t Between(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(engine_);
  }
  bool Chance(int percent) { return Between(0, 99) < percent; }

 private:
  std::mt19937_64 engine_;
};

int64_t StepSeconds(Draw& d) {
  const int64_t sign = d.Chance(50) ? -1 : 1;
  switch (d.Between(0, 6)) {
    case 0:
      return sign * d.Between(1, 59);
    case 1:
      return sign * d.Between(1, 5) * kMinuteS + d.Between(0, 59);
    case 2:
      return 2 * kMinuteS;
    case 3:
      return sign * d.Between(6, 170) * kMinuteS;
    case 4:
      return sign * d.Between(1, 5) * kHourS;
    case 5:
      return -d.Between(3 * kHourS + 5 * kMinuteS, 30 * kHourS);
    default:
      return sign * 365 * kDayS;
  }
}

// Each slot's two time fields have the same length, so every variant of
// the schedule has the same size.
const char* const kSpecs[][2] = {
    {"* * * * *", "0 * * * *"},   {"*/5 * * * *", "*/7 * * * *"},
    {"30 2 * * *", "30 1 * * *"}, {"0 9 * * 1-5", "59 23 * * 0"},
    {"15 2 * * *", "45 1 * * *"}, {"*/15 * * * *", "0,30 * * * *"},
};

}  // namespace

std::vector<SimJob> ScheduleVariant(int64_t variant) {
  std::vector<SimJob> jobs;
  for (int i = 0; i < 6; ++i) {
    const int pick = (variant >> i) & 1;
    // Built up in place: GCC 12 warns (-Wrestrict) on "j" + std::string.
    std::string key = "j";
    key += std::to_string(i);
    key += pick ? 'b' : 'a';
    jobs.push_back({key, kSpecs[i][pick]});
  }
  return jobs;
}

std::string ScheduleXml(const std::vector<SimJob>& jobs) {
  std::string xml =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Jobs</key>"
      "<dict>";
  for (const SimJob& job : jobs) {
    xml += "<key>" + job.name + "</key><dict><key>time</key><string>" +
           job.spec + "</string><key>command</key><array><string>" + job.name +
           "</string></array></dict>";
  }
  return xml + "</dict></dict></plist>";
}

const char* EventKindName(EventKind kind) {
  switch (kind) {
    case EventKind::kRun:
      return "run";
    case EventKind::kStepWall:
      return "step-wall";
    case EventKind::kSleep:
      return "sleep";
    case EventKind::kZone:
      return "zone";
    case EventKind::kStart:
      return "start";
    case EventKind::kKill:
      return "kill";
    case EventKind::kRemoveLock:
      return "remove-lock";
    case EventKind::kWriteSchedule:
      return "write-schedule";
    case EventKind::kSlowPasses:
      return "slow-passes";
    case EventKind::kFailLaunches:
      return "fail-launches";
    case EventKind::kSpoilLock:
      return "spoil-lock";
    case EventKind::kFullDisk:
      return "full-disk";
  }
  return "?";
}

const std::vector<std::string>& Zones() {
  static const std::vector<std::string>* zones =
      new std::vector<std::string>{"UTC", "America/New_York", "Europe/Berlin",
                                   "Asia/Tokyo", "Australia/Lord_Howe"};
  return *zones;
}

Scenario GenerateScenario(uint64_t seed, int count) {
  Draw d(seed);
  Scenario scenario;
  scenario.start_utc_seconds =
      kStarts[d.Between(0, std::size(kStarts) - 1)] + d.Between(0, 59);
  scenario.zone = static_cast<int>(d.Between(0, Zones().size() - 1));
  std::vector<Event>& events = scenario.events;
  events.push_back({EventKind::kWriteSchedule, d.Between(0, 63), kValid});
  events.push_back({EventKind::kStart, 0, d.Between(0, 1)});
  // Which helpers run, as far as the events tell: two helpers side by side
  // cost a lock attempt a second, so they share only short runs.
  bool alive[2] = {true, false};
  while (static_cast<int>(events.size()) < count) {
    const int64_t roll = d.Between(0, 99);
    if (roll < 30) {
      int64_t run =
          d.Chance(85) ? d.Between(30, 3 * kHourS) : d.Between(1, 3) * kDayS;
      if (alive[0] && alive[1]) run = std::min(run, 20 * kMinuteS);
      events.push_back({EventKind::kRun, run});
    } else if (roll < 39) {
      events.push_back({EventKind::kStepWall, StepSeconds(d)});
    } else if (roll < 45) {
      const int64_t sleep = d.Chance(50) ? d.Between(5, 10 * kMinuteS)
                                         : d.Between(1, 72) * kHourS;
      events.push_back({EventKind::kSleep, sleep});
    } else if (roll < 51) {
      events.push_back({EventKind::kZone, d.Between(0, Zones().size() - 1)});
    } else if (roll < 58) {
      const int64_t slot = d.Between(0, 1);
      events.push_back({EventKind::kStart, slot, d.Between(0, 1)});
      alive[slot] = true;
    } else if (roll < 70) {
      // The second helper is the one killed more often.
      const int64_t slot = d.Chance(35) ? 0 : 1;
      events.push_back(
          {EventKind::kKill, slot, d.Between(0, 4), d.Between(1, 8)});
      alive[slot] = false;
      if (d.Chance(slot == 0 ? 80 : 30)) {
        events.push_back({EventKind::kRun, d.Between(0, 150)});
        events.push_back({EventKind::kStart, slot, d.Between(0, 1)});
        alive[slot] = true;
      }
    } else if (roll < 75) {
      if (d.Chance(40)) {
        events.push_back({EventKind::kRemoveLock, d.Between(0, 2)});
      } else {
        events.push_back({EventKind::kSpoilLock, d.Between(0, 7),
                          d.Between(1, 300), d.Between(0, 1)});
      }
      events.push_back({EventKind::kRun, d.Between(1, 90)});
      if (d.Chance(50)) {
        events.push_back({EventKind::kWriteSchedule, d.Between(0, 63), kValid});
      }
    } else if (roll < 87) {
      const int64_t form = d.Chance(70) ? int64_t{kValid} : d.Between(1, 3);
      events.push_back({EventKind::kWriteSchedule, d.Between(0, 63), form});
    } else if (roll < 93) {
      events.push_back(
          {EventKind::kSlowPasses, d.Between(50, 200), d.Between(1, 4)});
    } else if (d.Chance(50)) {
      events.push_back({EventKind::kFailLaunches, d.Between(1, 3)});
    } else {
      events.push_back(
          {EventKind::kFullDisk, d.Between(30, 180), d.Between(0, 1)});
    }
  }
  return scenario;
}

std::string FailureKind(const std::string& failure) {
  static const char* const kKinds[] = {
      "a second time",   "clock behind", "did not start", "do not judge",
      "explains",        "no job of",    "refusals",      "failed launches",
      "skipped minutes", "no pass for",  "timers armed",  "waits"};
  for (const char* kind : kKinds) {
    if (failure.find(kind) != std::string::npos) return kind;
  }
  return failure.empty() ? "" : "other";
}

Scenario ShrinkScenario(const Scenario& scenario) {
  Scenario best = scenario;
  // Shorter scenarios must fail the same way, not merely fail.
  const std::string kind = FailureKind(RunScenario(scenario).failure);
  auto fails = [&kind](const Scenario& s) {
    return FailureKind(RunScenario(s).failure) == kind;
  };
  // Drop chunks of events, halving the chunk until single events.
  for (size_t chunk = best.events.size() / 2; chunk >= 1; chunk /= 2) {
    bool dropped = true;
    while (dropped) {
      dropped = false;
      for (size_t at = 0; at + chunk <= best.events.size();) {
        Scenario trial = best;
        trial.events.erase(trial.events.begin() + at,
                           trial.events.begin() + at + chunk);
        if (fails(trial)) {
          best = trial;
          dropped = true;
        } else {
          at += chunk;
        }
      }
    }
    if (chunk == 1) break;
  }
  // Shorten what is left: runs and sleeps, then steps.
  for (size_t i = 0; i < best.events.size(); ++i) {
    Event& event = best.events[i];
    if (event.kind != EventKind::kRun && event.kind != EventKind::kSleep) {
      continue;
    }
    for (int64_t value :
         {int64_t{0}, int64_t{1}, int64_t{61}, int64_t{120}, event.a / 2}) {
      if (value >= event.a) continue;
      Scenario trial = best;
      trial.events[i].a = value;
      if (fails(trial)) {
        best = trial;
        break;
      }
    }
  }
  return best;
}

std::string DescribeScenario(const Scenario& scenario) {
  static const char* const kNames[] = {
      "kRun",        "kStepWall",     "kSleep",      "kZone",
      "kStart",      "kKill",         "kRemoveLock", "kWriteSchedule",
      "kSlowPasses", "kFailLaunches", "kSpoilLock",  "kFullDisk"};
  std::string text = "Scenario scenario;\nscenario.start_utc_seconds = " +
                     std::to_string(scenario.start_utc_seconds) +
                     ";\nscenario.zone = " + std::to_string(scenario.zone) +
                     ";  // " + Zones()[scenario.zone] +
                     "\nscenario.events = {\n";
  for (const Event& event : scenario.events) {
    char line[160];
    snprintf(line, sizeof(line), "    {EventKind::%s, %lld, %lld, %lld},\n",
             kNames[static_cast<int>(event.kind)],
             static_cast<long long>(event.a), static_cast<long long>(event.b),
             static_cast<long long>(event.c));
    text += line;
  }
  return text + "};\n";
}

}  // namespace sim
}  // namespace sh
