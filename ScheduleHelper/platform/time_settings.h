// Where the process's local time and week come from, by name, for the
// helper's start line.
#ifndef SCHEDULEHELPER_PLATFORM_TIME_SETTINGS_H_
#define SCHEDULEHELPER_PLATFORM_TIME_SETTINGS_H_

#include <optional>
#include <string>

namespace sh {

// The system's zone when TZ is not set.
inline constexpr char kSystemZonePath[] = "/etc/localtime";

struct TimeSettings {
  // The zone's name ("Europe/Berlin"), or the file that holds a zone
  // without one; "UTC" when there is none.
  std::string zone;
  // Where it comes from: "TZ", the zone file ("/etc/localtime"), or that
  // file with what keeps it from naming its zone.
  std::string zone_source;
  // The LC_TIME locale ("C" when none is set) and the variable that set it
  // (LC_ALL, LC_TIME, LANG; "" for none).
  std::string locale;
  std::string locale_source;
};

// The settings for a TZ of `tz` (nullopt: unset), the system's zone file
// at `zone_path`, and the locale variables as given (nullopt or "" is
// unset, as for setlocale). A zone file that is a link into a zoneinfo
// folder is named by its path below that folder.
TimeSettings TimeSettingsOf(const std::optional<std::string>& tz,
                            const std::string& zone_path,
                            const std::optional<std::string>& lc_all,
                            const std::optional<std::string>& lc_time,
                            const std::optional<std::string>& lang);

// The same for this process's environment.
TimeSettings ProcessTimeSettings(const std::string& zone_path);

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_TIME_SETTINGS_H_
