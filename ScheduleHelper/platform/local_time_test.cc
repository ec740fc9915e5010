#include "platform/local_time.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testing/fake_env.h"
#include "testing/scoped_env.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace sh {
namespace {

// --- Local time ------------------------------------------------------------

struct LocalTimeCase {
  const char* zone;
  int64_t micros;
  LocalTime expected;
};

TEST(LocalTimeTest, LocalTimeAtFollowsTheZone) {
  const LocalTimeCase cases[] = {
      // Wednesday in winter: EST is five hours behind.
      {"America/New_York",
       MicrosFromUtc(2026, 12, 16, 14, 30, 5) + 999999,
       {2026, 12, 16, 9, 30, 5, 3, -5 * 3600}},
      // Saturday in summer: EDT.
      {"America/New_York",
       MicrosFromUtc(2026, 7, 4, 3, 0, 0),
       {2026, 7, 3, 23, 0, 0, 5, -4 * 3600}},
      {"Europe/Berlin",
       MicrosFromUtc(2026, 12, 16, 14, 30, 5),
       {2026, 12, 16, 15, 30, 5, 3, 3600}},
      // Just after the spring change (01:00 UTC on 2026-03-29).
      {"Europe/Berlin",
       MicrosFromUtc(2026, 3, 29, 1, 30, 0),
       {2026, 3, 29, 3, 30, 0, 0, 7200}},
      {"Europe/Berlin",
       MicrosFromUtc(2026, 3, 29, 0, 59, 59),
       {2026, 3, 29, 1, 59, 59, 0, 3600}},
      {"UTC",
       MicrosFromUtc(2028, 2, 29, 23, 59, 59),
       {2028, 2, 29, 23, 59, 59, 2, 0}},
      // Just before the epoch belongs to the previous second.
      {"UTC", -1, {1969, 12, 31, 23, 59, 59, 3, 0}},
  };
  for (const LocalTimeCase& c : cases) {
    ScopedEnvVar tz("TZ", c.zone);
    LocalTime t = LocalTimeAt(c.micros);
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.micros));
    EXPECT_EQ(t.year, c.expected.year);
    EXPECT_EQ(t.month, c.expected.month);
    EXPECT_EQ(t.day, c.expected.day);
    EXPECT_EQ(t.hour, c.expected.hour);
    EXPECT_EQ(t.minute, c.expected.minute);
    EXPECT_EQ(t.second, c.expected.second);
    EXPECT_EQ(t.weekday, c.expected.weekday);
    EXPECT_EQ(t.utc_offset_seconds, c.expected.utc_offset_seconds);
  }
}

TEST(LocalTimeTest, UtcTimeIgnoresTheZone) {
  ScopedEnvVar tz("TZ", "America/New_York");
  const LocalTime t = UtcTime(MicrosFromUtc(2026, 12, 16, 2, 30, 5));
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 16);
  EXPECT_EQ(t.hour, 2);
  EXPECT_EQ(t.minute, 30);
  EXPECT_EQ(t.weekday, 3);
  EXPECT_EQ(t.utc_offset_seconds, 0);
  EXPECT_EQ(LocalTimeAt(MicrosFromUtc(2026, 12, 16, 2, 30, 5)).day, 15);
}

// --- First weekday ---------------------------------------------------------

// glibc's newlocale keeps (and never frees) its copy of LOCPATH's folder
// list; that is the library's, not a leak of ours.
class IgnoreLocaleLeaks {
 public:
#if defined(__SANITIZE_ADDRESS__)
  IgnoreLocaleLeaks() { __lsan_disable(); }
  ~IgnoreLocaleLeaks() { __lsan_enable(); }
#endif
};

bool HasLocale(const std::string& folder, const std::string& name) {
  struct stat st;
  return stat((folder + "/" + name + "/LC_TIME").c_str(), &st) == 0;
}

TEST(LocalTimeTest, FirstWeekdayOfUnknownLocaleIsSunday) {
  ScopedEnvVar locpath("LOCPATH", std::nullopt);
  EXPECT_EQ(FirstWeekdayOfLocale("xx_NOWHERE.UTF-8"), 0);
  ScopedEnvVar all("LC_ALL", "xx_NOWHERE.UTF-8");
  EXPECT_EQ(FirstWeekdayOfLocale(""), 0);
}

TEST(LocalTimeTest, FirstWeekdayOfLocale) {
  const char* const kLocales[][2] = {{"en_US", "en_US.UTF-8"},
                                     {"en_GB", "en_GB.UTF-8"},
                                     {"de_DE", "de_DE.UTF-8"}};
  // The build may have compiled them already; otherwise compile them here.
  std::optional<TempDir> built;
  std::string folder;
  if (const char* given = getenv("SH_TEST_LOCPATH")) folder = given;
  bool complete = !folder.empty();
  for (const auto& locale : kLocales)
    complete = complete && HasLocale(folder, locale[1]);
  if (!complete) {
    if (std::system("command -v localedef >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "localedef is not installed; cannot build test locales";
    }
    built.emplace();
    folder = built->path();
    for (const auto& locale : kLocales) {
      std::string command = std::string("localedef -i ") + locale[0] +
                            " -f UTF-8 '" + folder + "/" + locale[1] +
                            "' >/dev/null 2>&1";
      // Exit 1 only warns; the output is what counts.
      [[maybe_unused]] int status = std::system(command.c_str());
      ASSERT_TRUE(HasLocale(folder, locale[1])) << command;
    }
  }

  ScopedEnvVar locpath("LOCPATH", folder);
  [[maybe_unused]] IgnoreLocaleLeaks ignore_locale_leaks;
  EXPECT_EQ(FirstWeekdayOfLocale("en_US.UTF-8"), 0);
  EXPECT_EQ(FirstWeekdayOfLocale("en_GB.UTF-8"), 1);
  EXPECT_EQ(FirstWeekdayOfLocale("de_DE.UTF-8"), 1);
  EXPECT_EQ(FirstWeekdayOfLocale("C"), 0);
  EXPECT_EQ(FirstWeekdayOfLocale("POSIX"), 0);

  // "" reads the environment the way setlocale does: LC_ALL, LC_TIME, LANG.
  {
    ScopedEnvVar all("LC_ALL", "en_GB.UTF-8");
    ScopedEnvVar time("LC_TIME", "en_US.UTF-8");
    EXPECT_EQ(FirstWeekdayOfLocale(""), 1);
  }
  {
    ScopedEnvVar all("LC_ALL", std::nullopt);
    ScopedEnvVar time("LC_TIME", "de_DE.UTF-8");
    ScopedEnvVar lang("LANG", "en_US.UTF-8");
    EXPECT_EQ(FirstWeekdayOfLocale(""), 1);
  }
  {
    ScopedEnvVar all("LC_ALL", std::nullopt);
    ScopedEnvVar time("LC_TIME", std::nullopt);
    ScopedEnvVar lang("LANG", "en_US.UTF-8");
    EXPECT_EQ(FirstWeekdayOfLocale(""), 0);
  }
}

}  // namespace
}  // namespace sh
