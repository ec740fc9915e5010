#include "platform/time_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace sh {
namespace {

std::optional<std::string> Variable(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The zone a link at `path` names: its target's path below the last
// "zoneinfo" folder on the way ("../usr/share/zoneinfo/Europe/Berlin").
void NameLinkedZone(const std::string& path, TimeSettings* settings) {
  settings->zone = path;
  char target[4096];
  const ssize_t size = readlink(path.c_str(), target, sizeof(target) - 1);
  if (size < 0) {
    // glibc reads UTC where there is no zone file.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      settings->zone = "UTC";
      settings->zone_source = "no " + path;
    } else {
      settings->zone_source = path + ", not a link to a named zone";
    }
    return;
  }
  const std::string linked(target, static_cast<size_t>(size));
  static constexpr char kFolder[] = "zoneinfo/";
  const size_t at = linked.rfind(kFolder);
  if (at == std::string::npos || (at > 0 && linked[at - 1] != '/') ||
      at + sizeof(kFolder) - 1 == linked.size()) {
    settings->zone = linked;
    settings->zone_source = path + ", a link outside a zoneinfo folder";
    return;
  }
  settings->zone = linked.substr(at + sizeof(kFolder) - 1);
  settings->zone_source = path;
}

}  // namespace

TimeSettings TimeSettingsOf(const std::optional<std::string>& tz,
                            const std::string& zone_path,
                            const std::optional<std::string>& lc_all,
                            const std::optional<std::string>& lc_time,
                            const std::optional<std::string>& lang) {
  TimeSettings settings;
  if (tz) {
    // A leading ':' only says "a file name follows"; an empty TZ is UTC.
    settings.zone = (*tz)[0] == ':' ? tz->substr(1) : *tz;
    if (settings.zone.empty()) settings.zone = "UTC";
    settings.zone_source = "TZ";
  } else {
    NameLinkedZone(zone_path, &settings);
  }
  settings.locale = "C";
  const std::pair<const char*, const std::optional<std::string>*> variables[] =
      {{"LC_ALL", &lc_all}, {"LC_TIME", &lc_time}, {"LANG", &lang}};
  for (const auto& [name, value] : variables) {
    if (*value && !(*value)->empty()) {
      settings.locale = **value;
      settings.locale_source = name;
      break;
    }
  }
  return settings;
}

TimeSettings ProcessTimeSettings(const std::string& zone_path) {
  return TimeSettingsOf(Variable("TZ"), zone_path, Variable("LC_ALL"),
                        Variable("LC_TIME"), Variable("LANG"));
}

}  // namespace sh
