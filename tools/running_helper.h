// The helper that runs for a user, as the system shows it: who holds the
// lock of the support folder, that process's facts, and the zone and week
// it judges minutes in. `status` reports them; `jobs` and `next` judge in
// that zone, not in the caller's.
#ifndef TOOLS_RUNNING_HELPER_H_
#define TOOLS_RUNNING_HELPER_H_

#include <optional>
#include <string>

#include "common.h"
#include "helper_process.h"
#include "platform/instance_lock.h"
#include "platform/result.h"

namespace sh::inspect {

// Where the running processes and the system's files are read: the real
// system unless a test points them at a tree of its own.
struct SystemView {
  std::string proc_root = "/proc";
  std::string system_root;    // "" is "/"
  long ticks_per_second = 0;  // 0: the system's clock tick
};

struct RunningHelper {
  std::string lock_path;
  bool held = false;  // some process holds the lock: a helper runs
  Result<InstanceLockRecord> lock = Failure{"not read"};
  // The holder's pid: from the kernel's table of locks, else its record;
  // 0 when neither names one.
  long pid = 0;
  std::optional<ProcessFacts> process;  // the lock's pid, when seen

  // Whether its environment could be read.
  bool EnvironmentKnown() const {
    return process.has_value() && process->environment.has_value();
  }
  // Its TZ; nullopt when it has none (or its environment is unknown).
  std::optional<std::string> Tz() const;
  // Its LC_TIME locale (empty when none is set or it is unknown).
  TimeLocale Locale() const;
};

// The helper holding the lock of `support_folder`.
RunningHelper FindRunningHelper(const SystemView& system,
                                const std::string& support_folder);

// The zone that `system_root`/etc/localtime names ("Europe/Berlin"), else
// the one in /etc/timezone; "" when neither says.
std::string SystemZoneName(const std::string& system_root);

// Whether the locale `name` loads here for LC_TIME.
bool LocaleInstalled(const std::string& name);

// The zone a process with `tz` judges in, in words: "TZ=\"Asia/Tokyo\"",
// or "the system's, Europe/Berlin (/etc/localtime)" without TZ.
std::string ZoneWords(const std::optional<std::string>& tz,
                      const std::string& system_root);

// While it lives, this process's local time is that of the running helper
// (its TZ, or the system's zone file when it has none) and `env`'s first
// day of the week its locale's; with no helper, or one whose environment
// cannot be read, this process's own. Puts both back when it ends.
class HelperClock {
 public:
  HelperClock(const RunningHelper& helper, const SystemView& system,
              InspectEnv* env);
  ~HelperClock();
  HelperClock(const HelperClock&) = delete;
  HelperClock& operator=(const HelperClock&) = delete;

  // Whether the times are in the helper's zone.
  bool helper_zone() const { return helper_zone_; }
  // The first day of the week, when the helper's (nullopt: this process's).
  std::optional<int> first_weekday() const { return first_weekday_; }
  // The zone in force, as ZoneWords says it.
  const std::string& zone() const { return zone_; }
  // The TZ in force (nullopt: the system's zone file).
  const std::optional<std::string>& tz() const { return tz_; }
  // The locale of the week in force ("" when none is set).
  const std::string& locale() const { return locale_; }
  // "times in the helper's zone: TZ=\"Asia/Tokyo\", week from
  // \"ja_JP.UTF-8\" (pid N)", or "times in this tool's zone: TZ=\"UTC\"
  // (no helper runs)".
  std::string Line(const RunningHelper& helper) const;

 private:
  InspectEnv* env_;
  std::optional<std::string> saved_tz_;
  std::optional<int> saved_week_;
  bool helper_zone_ = false;
  std::optional<int> first_weekday_;
  std::optional<std::string> tz_;
  std::string zone_;
  std::string locale_;
};

}  // namespace sh::inspect

#endif  // TOOLS_RUNNING_HELPER_H_
