// What the system says about a running helper and the session around it:
// its process (read from a /proc tree), other helpers of the same user,
// systemd's linger and whether the user unit is enabled. Every reader takes
// the root it reads below, so tests hand it a tree of their own.
#ifndef TOOLS_HELPER_PROCESS_H_
#define TOOLS_HELPER_PROCESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace sh::inspect {

// One process as /proc shows it; each part absent where it cannot be read
// (another user's environment, a process that ended meanwhile).
struct ProcessFacts {
  long pid = 0;
  // The target of /proc/PID/exe, " (deleted)" removed when the file was
  // replaced since the process started.
  std::optional<std::string> executable;
  bool executable_replaced = false;
  std::optional<int64_t> start_seconds;  // UTC, seconds since the epoch
  std::optional<uint32_t> uid;           // real uid
  // "NAME=value" entries of /proc/PID/environ.
  std::optional<std::vector<std::string>> environment;
};

// Reads `pid` below `proc_root` ("/proc" on the real system); the start time
// is the boot time of `proc_root`/stat plus the process's start in clock
// ticks of `ticks_per_second`. Fails only when there is no such process.
Result<ProcessFacts> ReadProcess(const std::string& proc_root, long pid,
                                 long ticks_per_second);

// The value of `name` in `environment`; nullopt when it is not set.
std::optional<std::string> EnvironmentValue(
    const std::vector<std::string>& environment, std::string_view name);

// The locale a process uses for LC_TIME: LC_ALL, else LC_TIME, else LANG,
// the first that is set and not empty. `variable` names it; both empty
// when none is set (the C locale).
struct TimeLocale {
  std::string value;
  std::string variable;
};
TimeLocale TimeLocaleOf(const std::vector<std::string>& environment);

// The processes below `proc_root` other than `except` that run as `uid` and
// are helpers: their executable is `executable`, or any file named
// "ScheduleHelper". In ascending pid order.
std::vector<long> OtherHelpers(const std::string& proc_root,
                               const std::string& executable, uint32_t uid,
                               long except);

// The process that holds an exclusive flock on the file `device` and
// `inode` (a helper's lock on its support folder), as `proc_root`/locks
// lists it; 0 when none is listed.
long FlockHolder(const std::string& proc_root, uint64_t device, uint64_t inode);

// Whether systemd keeps `user`'s services running while the user is logged
// out: the flag file `root`/var/lib/systemd/linger/USER ("" for `root` is
// the real system).
bool LingerEnabled(const std::string& root, const std::string& user);

// How the user unit `unit` starts at login.
struct UnitState {
  bool masked = false;
  // The link that enables it (in a "*.wants" folder of the user's own
  // configuration or of `root`/etc/systemd/user); empty when not enabled.
  std::string enabled_by;
};
UnitState UserUnitState(const std::string& root, const std::string& config_home,
                        const std::string& unit);

}  // namespace sh::inspect

#endif  // TOOLS_HELPER_PROCESS_H_
