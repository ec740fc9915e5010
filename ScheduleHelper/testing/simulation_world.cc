// The world the simulated helpers live in: one clock for all of them, the
// real SHAppDelegate of each over the real files of one temporary home, and
// the oracle told of everything that happens.
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SHAppDelegate.h"
#include "edition/edition.h"
#include "edition/support_folders.h"
#include "platform/instance_lock.h"
#include "platform/run_loop.h"
#include "schedule/schedule_file.h"
#include "testing/fake_env.h"
#include "testing/simulation.h"
#include "testing/simulation_oracle.h"
#include "testing/staged_layout.h"
#include "testing/temp_dir.h"

namespace sh {
namespace sim {
namespace {

constexpr int64_t kSecond = 1000000;
constexpr int kSlots = 2;
constexpr ServerType kEdition = 1;
// The longest a live helper may go without a pass, awake: a pass is due
// one to two seconds into every minute.
constexpr int64_t kMaxQuietMicros = 62 * kSecond;
// A helper catches up at most this many minutes a late pass skipped.
constexpr int64_t kCatchUpMinutes = 5;

ServerType Edition() { return kEdition; }

// Thrown through a pass to end its helper on the spot, as SIGKILL would.
struct Killed {};

class World;

// One helper's view of the world: the world's clock, log and launcher over
// the real files of the shared home.
class SimEnv : public FakeEnv {
 public:
  SimEnv(World* world, PosixEnv::Options options)
      : FakeEnv(std::move(options)), world_(world) {
    use_real_local_time = true;
  }
  int64_t NowMicros() override;
  int64_t MonotonicMicros() override;
  void SleepForMicros(int64_t) override {}
  void Log(const std::string& message) override;
  // Starts and ends are not the oracle's business; failures are.
  void Log(LogPriority priority, const std::string& message) override {
    if (priority == LogPriority::kError) Log(message);
  }
  Result<long> Launch(const LaunchRequest& request) override;

 private:
  World* world_;
};

class SimLoop : public RunLoop {
 public:
  SimLoop(Env* env, World* world, int slot)
      : RunLoop(env), world_(world), slot_(slot) {}
  void ArmTimer(double seconds, std::function<void()> action) override;

 private:
  World* world_;
  int slot_;
};

struct Helper {
  std::unique_ptr<SimEnv> env;
  std::unique_ptr<SimLoop> loop;
  std::unique_ptr<SHAppDelegate> delegate;
  std::vector<std::pair<int64_t, std::function<void()>>> timers;
  int kill_point = -1;  // a KillPoint waiting for the next pass
  int64_t kill_launch = 0;
  int waiting_lines = 0;
  bool judged = false;       // has judged a minute
  std::string told_damaged;  // the damaged file it said last
};

class World {
 public:
  explicit World(const Scenario& scenario);
  ~World();
  Outcome Run(const Scenario& scenario);

  // --- What the helpers call ------------------------------------------
  int64_t ReadWall();
  int64_t mono() const { return mono_; }
  void OnLog(const std::string& line);
  bool OnLaunch(const LaunchRequest& request);
  void Arm(int slot, double seconds, std::function<void()> action) {
    helpers_[slot].timers.push_back(
        {mono_ + static_cast<int64_t>(seconds * kSecond), std::move(action)});
  }

 private:
  void Apply(const Event& event);
  void RunFor(int64_t micros);
  void Advance(int64_t micros, bool awake);
  void Fire(int slot, const std::function<void()>& action);
  void Start(int slot, bool runtime);
  void Kill(int slot);
  void WriteSchedule(int64_t variant, int form);
  void Spoil(const Event& event);
  void FullDisk(const Event& event);
  // A minute of running after the lock file changed: the holder, if one
  // runs, has its pass. Where none may (none runs, or one is about to be
  // killed), what the file lost is the world's doing (see Start).
  void AfterLockEvent();
  bool KillPending() const {
    for (int slot = 0; slot < kSlots; ++slot) {
      if (Alive(slot) && helpers_[slot].kill_point >= 0) return true;
    }
    return false;
  }
  bool Alive(int slot) const { return helpers_[slot].delegate != nullptr; }
  bool AnyAlive() const { return Alive(0) || Alive(1); }
  void Trace(const std::string& line);
  void CheckQuiet();

  TempDir dir_;
  bool tmpfs_ = false;  // dir_ is a small file system of its own
  std::string support_, runtime_;
  std::vector<std::string> lock_paths_;
  // The lock file was changed where no helper could put it right.
  bool record_damaged_ = false;
  Helper helpers_[kSlots];
  Oracle oracle_;
  ScheduleState schedule_;
  int64_t wall_ = 0, mono_ = 1000 * kSecond, awake_ = 0, asleep_ = 0;
  int64_t last_activity_ = 0;
  int active_slot_ = -1;
  int holder_slot_ = -1;  // the helper of the last pass
  bool snapshot_taken_ = false;
  int64_t launches_in_pass_ = 0;
  int64_t slow_micros_ = 0, slow_passes_ = 0, fail_passes_ = 0;
  bool fail_this_pass_ = false;
  std::string quiet_failure_;
  std::deque<std::string> events_, history_;
};

int64_t SimEnv::NowMicros() { return world_->ReadWall(); }
int64_t SimEnv::MonotonicMicros() { return world_->mono(); }
void SimEnv::Log(const std::string& message) { world_->OnLog(message); }
Result<long> SimEnv::Launch(const LaunchRequest& request) {
  // No process: no pid either.
  if (!world_->OnLaunch(request)) return Failure{"simulated failure"};
  return -1L;
}
void SimLoop::ArmTimer(double seconds, std::function<void()> action) {
  world_->Arm(slot_, seconds, std::move(action));
}

World::World(const Scenario& scenario)
    : wall_(scenario.start_utc_seconds * kSecond) {
  setenv("TZ", Zones()[scenario.zone].c_str(), 1);
  tzset();
  // A disk that can be filled, where this process may mount one.
  tmpfs_ = geteuid() == 0 && mount("tmpfs", dir_.path().c_str(), "tmpfs", 0,
                                   "size=4m,mode=0700") == 0;
  PosixEnv::Options options = StagedLayoutOptions(dir_.path());
  FakeEnv staging(options);
  const StagedHost host = StageHost(&staging, kEdition);
  support_ = host.support_folder;
  WriteFileBytes(host.host_path, "#!/bin/sh\n", 0755);
  runtime_ = dir_.At("run");
  std::filesystem::create_directories(runtime_);
  // Where a helper may have put its lock, by any rule it followed.
  lock_paths_ = {
      support_ + "/" + kInstanceLockFileName,
      runtime_ + "/ScheduleHelper-" + AppIDByServerType(kEdition) + ".lock"};
}

World::~World() {
  for (int slot = 0; slot < kSlots; ++slot) Kill(slot);
  RunLoop::ClearStopRequest();
  if (tmpfs_) umount2(dir_.path().c_str(), MNT_DETACH);
}

void World::Trace(const std::string& line) {
  // Events, and what the helpers did since the last few.
  std::deque<std::string>& kept =
      line.rfind("event ", 0) == 0 ? events_ : history_;
  kept.push_back(line);
  if (kept.size() > 16) kept.pop_front();
}

int64_t World::ReadWall() {
  const int64_t now = wall_;
  if (active_slot_ >= 0 && !snapshot_taken_) {
    // The pass's first reading of the clock is the minute it judges.
    snapshot_taken_ = true;
    Helper& helper = helpers_[active_slot_];
    if (helper.kill_point == kKillAtPassStart) throw Killed{};
    holder_slot_ = active_slot_;
    fail_this_pass_ = fail_passes_ > 0;
    if (fail_passes_ > 0) --fail_passes_;
    // A damaged file is said once by each helper, until it reads another.
    ScheduleState read = schedule_;
    read.said = !read.damaged.empty() && helper.told_damaged == read.damaged;
    helper.told_damaged = read.damaged;
    oracle_.BeginPass(now, read);
    if (slow_passes_ > 0) {
      --slow_passes_;
      Advance(slow_micros_, /*awake=*/true);
    }
  }
  return now;
}

void World::OnLog(const std::string& line) {
  if (active_slot_ >= 0 && line.rfind("another ScheduleHelper", 0) == 0) {
    if (++helpers_[active_slot_].waiting_lines > 1) {
      quiet_failure_ = "helper " + std::to_string(active_slot_) +
                       " said twice in one wait that it waits: " + line;
    }
  }
  Trace("  log: " + line);
  oracle_.Log(line);
}

bool World::OnLaunch(const LaunchRequest& request) {
  Helper& helper = helpers_[active_slot_];
  const int64_t number = ++launches_in_pass_;
  const bool at = helper.kill_launch == number;
  if (at && helper.kill_point == kKillBeforeLaunch) throw Killed{};
  const std::string name =
      request.arguments.empty() ? "" : request.arguments.front();
  oracle_.Launch(name, !fail_this_pass_);
  if (at && helper.kill_point == kKillAfterLaunch) throw Killed{};
  if (at && helper.kill_point == kStopAfterLaunch) RunLoop::RequestStop();
  return !fail_this_pass_;
}

void World::Fire(int slot, const std::function<void()>& action) {
  Helper& helper = helpers_[slot];
  active_slot_ = slot;
  snapshot_taken_ = false;
  launches_in_pass_ = 0;
  oracle_.BeginAction(slot, !helper.judged);
  bool killed = false;
  try {
    action();
  } catch (const Killed&) {
    killed = true;
  }
  const bool stopped = RunLoop::StopRequested();
  RunLoop::ClearStopRequest();
  const bool passed = oracle_.in_pass();
  oracle_.EndAction(killed || stopped);
  if (passed) {
    helper.waiting_lines = 0;  // a new wait may be said again
    if (oracle_.pass_judged()) {
      helper.judged = true;
      record_damaged_ = false;  // the holder wrote its record
    }
    last_activity_ = awake_;
    Trace(oracle_.last_pass_text());
  }
  active_slot_ = -1;
  // A kill meant for a launch the pass never reached comes after it.
  if (killed || stopped || (passed && helper.kill_point >= kKillAtPassStart)) {
    Trace("helper " + std::to_string(slot) +
          (stopped ? " stopped" : " killed"));
    Kill(slot);
  } else if (helper.timers.size() != 1 && quiet_failure_.empty()) {
    quiet_failure_ = "helper " + std::to_string(slot) + " has " +
                     std::to_string(helper.timers.size()) +
                     " timers armed after a pass (one expected)";
  }
}

void World::Start(int slot, bool runtime) {
  if (Alive(slot)) return;
  if (!AnyAlive()) {
    // The record on disk is all the new helper knows. Where the world
    // damaged it with no helper to put it right, the minutes it lost cannot
    // be known by any helper: the clock is past them (and past a catch-up
    // from an older record) before this one starts.
    const Result<InstanceLockRecord> record =
        ReadInstanceLock(support_ + "/" + kInstanceLockFileName, nullptr);
    const std::optional<int64_t> disk =
        record ? record->last_judged_minute : std::nullopt;
    const std::optional<int64_t> known = oracle_.LastJudged();
    if (record_damaged_ && disk != known) {
      if (known && (!disk || *disk < *known)) {
        const int64_t past = (*known + kCatchUpMinutes + 2) * 60 * kSecond;
        if (wall_ < past) wall_ = past;
      }
      oracle_.RecordReplaced(disk);
    }
    record_damaged_ = false;
    last_activity_ = awake_;
  }
  oracle_.HelperStarted(slot);
  PosixEnv::Options options = StagedLayoutOptions(dir_.path());
  if (runtime) options.runtime_root = runtime_;
  Helper& helper = helpers_[slot];
  helper = Helper();
  helper.env = std::make_unique<SimEnv>(this, options);
  helper.loop = std::make_unique<SimLoop>(helper.env.get(), this, slot);
  helper.delegate = std::make_unique<SHAppDelegate>(helper.env.get(),
                                                    helper.loop.get(), Edition);
  Trace("helper " + std::to_string(slot) + " starts" +
        (runtime ? " with a runtime folder" : ""));
  SHAppDelegate* delegate = helper.delegate.get();
  Fire(slot, [delegate] { delegate->applicationDidFinishLaunching(); });
}

void World::Kill(int slot) {
  Helper& helper = helpers_[slot];
  helper.delegate.reset();  // releases its lock, as its end would
  helper.loop.reset();
  helper.env.reset();
  helper.timers.clear();
  helper.kill_point = -1;
}

void World::WriteSchedule(int64_t variant, int form) {
  const std::string path = ScheduleFilePath(support_);
  schedule_ = ScheduleState();
  std::error_code ignored;
  if (form == kRemoved) {
    std::filesystem::remove(path, ignored);
    return;
  }
  const std::vector<SimJob> jobs = ScheduleVariant(variant);
  std::string bytes = ScheduleXml(jobs);
  if (form == kDamaged) {
    bytes.replace(0, 12, "<?xml broken");
    schedule_.damaged = bytes;
  } else {
    schedule_.valid = form == kValid;
    schedule_.refused = form == kRefused;
    schedule_.jobs = jobs;
  }
  WriteFileBytes(path, bytes, form == kRefused ? 0666 : 0644);
}

void World::AfterLockEvent() {
  if (!AnyAlive() || KillPending()) record_damaged_ = true;
  RunFor(62 * kSecond);
}

void World::Spoil(const Event& event) {
  const std::string path = support_ + "/" + kInstanceLockFileName;
  std::error_code ignored;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path))) return;
  // A copy names a writer long gone.
  auto copy = [&](int64_t minutes) {
    const Result<InstanceLockRecord> record = ReadInstanceLock(path, nullptr);
    if (!record || !record->last_judged_minute) return;
    const std::string text =
        "99999999\n" + std::to_string(*record->last_judged_minute + minutes) +
        "\n";
    if (event.c != 0) {
      WriteFileBytes(path + ".copy", text, 0600);
      std::filesystem::rename(path + ".copy", path, ignored);
    } else {
      WriteFileBytes(path, text, 0600);
    }
  };
  switch (event.a) {
    case kReadOnly:
      chmod(path.c_str(), 0400);
      break;
    case kAFolder:
      std::filesystem::remove(path, ignored);
      std::filesystem::create_directory(path, ignored);
      break;
    case kASymlink:
      std::filesystem::rename(path, path + ".moved", ignored);
      std::filesystem::create_symlink(path + ".moved", path, ignored);
      break;
    case kAFifo:
      std::filesystem::remove(path, ignored);
      mkfifo(path.c_str(), 0600);
      break;
    case kNotOurs:
      if (geteuid() == 0 && chown(path.c_str(), 4242, 4242) != 0) return;
      break;
    case kOlderCopy:
      copy(-std::max<int64_t>(1, event.b));
      break;
    case kNewerCopy:
      // Read by whoever takes the lock next: the oracle knows only where
      // no helper is about to.
      if (AnyAlive() && KillPending()) return;
      copy(std::max<int64_t>(1, event.b));
      break;
    default:
      std::filesystem::remove(path, ignored);
  }
  AfterLockEvent();
}

void World::FullDisk(const Event& event) {
  const std::string filler = dir_.At("filler");
  if (tmpfs_) {
    FILE* f = fopen(filler.c_str(), "w");
    if (f != nullptr) {
      setvbuf(f, nullptr, _IONBF, 0);
      const std::string block(4096, 'x');
      while (fwrite(block.data(), 1, block.size(), f) == block.size()) {
      }
      while (fputc('x', f) != EOF) {
      }
      fclose(f);
    }
  }
  const int64_t half = event.a * kSecond / 2;
  RunFor(half);
  const int slot = holder_slot_;
  if (event.b != 0 && slot >= 0 && Alive(slot) && oracle_.failure().empty()) {
    // Killed between passes and started again at once, within the minute.
    Trace("helper " + std::to_string(slot) + " restarts on a full disk");
    Kill(slot);
    Start(slot, false);
  }
  RunFor(event.a * kSecond - half);
  std::error_code ignored;
  std::filesystem::remove(filler, ignored);
}

void World::CheckQuiet() {
  if (AnyAlive() && awake_ - last_activity_ > kMaxQuietMicros &&
      quiet_failure_.empty()) {
    quiet_failure_ = "no pass for " +
                     std::to_string((awake_ - last_activity_) / kSecond) +
                     " s while a helper was alive";
  }
}

void World::Advance(int64_t micros, bool awake) {
  if (micros <= 0) return;
  wall_ += micros;
  mono_ += micros;
  (awake ? awake_ : asleep_) += micros;
}

void World::RunFor(int64_t micros) {
  const int64_t end = awake_ + micros;
  while (quiet_failure_.empty() && oracle_.failure().empty()) {
    int slot = -1;
    int64_t due = INT64_MAX;
    for (int s = 0; s < kSlots; ++s) {
      for (const auto& timer : helpers_[s].timers) {
        if (timer.first < due) {
          due = timer.first;
          slot = s;
        }
      }
    }
    if (slot < 0 || due - mono_ > end - awake_) {
      Advance(end - awake_, true);
      CheckQuiet();
      return;
    }
    Advance(due - mono_, true);
    CheckQuiet();
    auto& timers = helpers_[slot].timers;
    auto it = timers.begin();
    while (it->first != due) ++it;
    std::function<void()> action = std::move(it->second);
    timers.erase(it);
    Fire(slot, action);
  }
}

void World::Apply(const Event& event) {
  switch (event.kind) {
    case EventKind::kRun:
      RunFor(event.a * kSecond);
      break;
    case EventKind::kStepWall:
      wall_ += event.a * kSecond;
      break;
    case EventKind::kSleep:
      Advance(event.a * kSecond, false);
      break;
    case EventKind::kZone:
      setenv("TZ", Zones()[event.a % Zones().size()].c_str(), 1);
      tzset();
      break;
    case EventKind::kStart:
      Start(static_cast<int>(event.a % kSlots), event.b != 0);
      break;
    case EventKind::kKill: {
      const int slot = static_cast<int>(event.a % kSlots);
      if (!Alive(slot)) break;
      if (event.b == kKillNow) {
        Trace("helper " + std::to_string(slot) + " killed between passes");
        Kill(slot);
      } else {
        helpers_[slot].kill_point = static_cast<int>(event.b);
        helpers_[slot].kill_launch = event.c;
      }
      break;
    }
    case EventKind::kRemoveLock: {
      std::error_code ignored;
      if (event.a == 0) {
        for (const std::string& path : lock_paths_) {
          std::filesystem::remove(path, ignored);
        }
      } else if (event.a == 1) {
        std::filesystem::remove_all(runtime_, ignored);
        std::filesystem::create_directories(runtime_, ignored);
      } else {
        std::filesystem::remove_all(support_, ignored);
        schedule_ = ScheduleState();
      }
      if (event.a != 1) AfterLockEvent();
      break;
    }
    case EventKind::kSpoilLock:
      Spoil(event);
      break;
    case EventKind::kFullDisk:
      FullDisk(event);
      break;
    case EventKind::kWriteSchedule:
      WriteSchedule(event.a, static_cast<int>(event.b));
      break;
    case EventKind::kSlowPasses:
      slow_micros_ = event.a * kSecond;
      slow_passes_ = event.b;
      break;
    case EventKind::kFailLaunches:
      fail_passes_ = event.a;
      break;
  }
}

Outcome World::Run(const Scenario& scenario) {
  Outcome outcome;
  for (size_t i = 0; i < scenario.events.size(); ++i) {
    const Event& event = scenario.events[i];
    Trace("event " + std::to_string(i) + ": " + EventKindName(event.kind) +
          " " + std::to_string(event.a) + " " + std::to_string(event.b) + " " +
          std::to_string(event.c) + " at " + DescribeMinute(wall_ / 60000000));
    Apply(event);
    std::string failure =
        !oracle_.failure().empty() ? oracle_.failure() : quiet_failure_;
    if (!failure.empty()) {
      outcome.failure = "after event " + std::to_string(i) + ": " + failure +
                        "\nthe last events:\n";
      for (const std::string& line : events_) {
        outcome.failure += "  " + line + "\n";
      }
      outcome.failure += "what the helpers did last:\n";
      for (const std::string& line : history_) {
        outcome.failure += "  " + line + "\n";
      }
      break;
    }
  }
  outcome.simulated_micros = awake_ + asleep_;
  outcome.passes = oracle_.passes();
  outcome.starts = oracle_.starts();
  return outcome;
}

}  // namespace

Outcome RunScenario(const Scenario& scenario) {
  std::optional<std::string> saved_tz;
  if (const char* tz = getenv("TZ")) saved_tz = tz;
  Outcome outcome;
  {
    World world(scenario);
    outcome = world.Run(scenario);
  }
  if (saved_tz) {
    setenv("TZ", saved_tz->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  return outcome;
}

}  // namespace sim
}  // namespace sh
