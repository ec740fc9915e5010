#include "platform/time_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "testing/temp_dir.h"

namespace sh {
namespace {

TEST(TimeSettingsTest, TheZoneByNameFromTzOrTheZoneFile) {
  TempDir dir;
  const std::string path = dir.path() + "/localtime";
  const auto link = [&](const std::string& target) {
    unlink(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  };
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::optional<std::string> tz;
    const char* zone;
    std::string source;
  } cases[] = {
      {"tz", [] {}, "Pacific/Auckland", "Pacific/Auckland", "TZ"},
      {"tz_file_name", [] {}, ":Asia/Tokyo", "Asia/Tokyo", "TZ"},
      {"tz_empty", [] {}, "", "UTC", "TZ"},
      {"absolute_link", [&] { link("/usr/share/zoneinfo/Europe/Berlin"); },
       std::nullopt, "Europe/Berlin", path},
      {"relative_link", [&] { link("../usr/share/zoneinfo/America/New_York"); },
       std::nullopt, "America/New_York", path},
      {"link_elsewhere", [&] { link("/opt/zones/Berlin"); }, std::nullopt,
       "/opt/zones/Berlin", path + ", a link outside a zoneinfo folder"},
      {"copied_file",
       [&] {
         unlink(path.c_str());
         WriteFileBytes(path, "TZif");
       },
       std::nullopt, "", path + ", not a link to a named zone"},
      {"none", [&] { unlink(path.c_str()); }, std::nullopt, "UTC",
       "no " + path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    const TimeSettings settings =
        TimeSettingsOf(c.tz, path, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(settings.zone, c.zone[0] == '\0' ? path : c.zone);
    EXPECT_EQ(settings.zone_source, c.source);
  }
}

TEST(TimeSettingsTest, TheLocaleAsSetlocaleFindsIt) {
  const auto of = [](std::optional<std::string> all,
                     std::optional<std::string> time,
                     std::optional<std::string> lang) {
    const TimeSettings s = TimeSettingsOf("UTC", "/x", all, time, lang);
    return s.locale + "|" + s.locale_source;
  };
  EXPECT_EQ(of(std::nullopt, std::nullopt, std::nullopt), "C|");
  EXPECT_EQ(of(std::nullopt, std::nullopt, "de_DE.UTF-8"), "de_DE.UTF-8|LANG");
  EXPECT_EQ(of(std::nullopt, "en_GB.UTF-8", "de_DE.UTF-8"),
            "en_GB.UTF-8|LC_TIME");
  EXPECT_EQ(of("C.UTF-8", "en_GB.UTF-8", "de_DE.UTF-8"), "C.UTF-8|LC_ALL");
  EXPECT_EQ(of("", "", "fr_FR"), "fr_FR|LANG");  // empty is unset
}

}  // namespace
}  // namespace sh
