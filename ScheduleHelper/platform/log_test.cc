#include "platform/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_env.h"
#include "testing/scoped_env.h"

namespace sh {
namespace {

constexpr int64_t kMicro = 1000000;

TEST(LogTest, FormatsUtcLine) {
  ScopedTimeZone tz("UTC");
  int64_t instant = MicrosFromUtc(2026, 12, 16, 14, 30, 5) + 123456;
  EXPECT_EQ(FormatLogLine(instant, 4321, 4322, "hello world"),
            "2026-12-16 14:30:05.123 ScheduleHelper[4321:4322] hello world");
}

TEST(LogTest, PadsEveryField) {
  ScopedTimeZone tz("UTC");
  int64_t instant = MicrosFromUtc(2027, 1, 2, 3, 4, 5) + 6000;
  EXPECT_EQ(FormatLogLine(instant, 1, 2, ""),
            "2027-01-02 03:04:05.006 ScheduleHelper[1:2] ");
}

TEST(LogTest, UsesLocalZone) {
  ScopedTimeZone tz("Europe/Berlin");
  int64_t winter = MicrosFromUtc(2026, 12, 16, 14, 30, 5) + 999999;
  EXPECT_EQ(FormatLogLine(winter, 7, 7, "m"),
            "2026-12-16 15:30:05.999 ScheduleHelper[7:7] m");
  int64_t summer = MicrosFromUtc(2026, 7, 1, 23, 59, 59);
  EXPECT_EQ(FormatLogLine(summer, 7, 7, "m"),
            "2026-07-02 01:59:59.000 ScheduleHelper[7:7] m");
}

TEST(LogTest, BeforeEpochKeepsMillisecondsPositive) {
  ScopedTimeZone tz("UTC");
  EXPECT_EQ(FormatLogLine(-1000, 1, 1, "x"),
            "1969-12-31 23:59:59.999 ScheduleHelper[1:1] x");
}

TEST(LogTest, KeepsMessageVerbatim) {
  ScopedTimeZone tz("UTC");
  EXPECT_EQ(FormatLogLine(0, 1, 1, "50% %s %n %%"),
            "1970-01-01 00:00:00.000 ScheduleHelper[1:1] 50% %s %n %%");
}

// Runs `body` with standard error going to a fresh file, whose identity
// `body` gets, and returns what was written there.
std::string CaptureStderr(
    const std::function<void(const struct stat& capture)>& body) {
  TempDir dir;
  std::string path = dir.path() + "/stderr";
  int capture =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(capture, 0);
  struct stat info = {};
  EXPECT_EQ(fstat(capture, &info), 0);
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  EXPECT_GE(saved, 0);
  EXPECT_EQ(dup2(capture, STDERR_FILENO), STDERR_FILENO);
  body(info);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(capture);

  std::string written;
  PosixEnv env;
  EXPECT_TRUE(env.ReadFile(path, 4096, &written, nullptr));
  return written;
}

// Each line names the process and thread that wrote it, also after a
// fork and on another thread, though the ids are not asked for each line.
TEST(LogTest, LinesNameTheirProcessAndThread) {
  std::string written = CaptureStderr([](const struct stat&) {
    WriteSystemLog("parent");
    const pid_t child = fork();
    if (child == 0) {
      WriteSystemLog("child");
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::thread([] { WriteSystemLog("thread"); }).join();
    WriteSystemLog("parent again");
  });
  std::vector<std::string> tags;
  size_t at = 0;
  while (at < written.size()) {
    const size_t end = written.find('\n', at);
    ASSERT_NE(end, std::string::npos) << written;
    const std::string line = written.substr(at, end - at);
    tags.push_back(line.substr(24, line.find(']') - 24 + 1) +
                   line.substr(line.find(']') + 1));
    at = end + 1;
  }
  ASSERT_EQ(tags.size(), 4u) << written;
  const std::string own = "ScheduleHelper[" + std::to_string(getpid()) + ":" +
                          std::to_string(syscall(SYS_gettid)) + "]";
  EXPECT_EQ(tags[0], own + " parent");
  EXPECT_EQ(tags[3], own + " parent again");
  // The child's pid is its own, and so is the thread's id.
  EXPECT_NE(tags[1].substr(0, tags[1].find(':')), own.substr(0, own.find(':')))
      << tags[1];
  EXPECT_EQ(tags[1].substr(tags[1].size() - 6), " child");
  EXPECT_EQ(tags[2].substr(0, own.find(':') + 1),
            own.substr(0, own.find(':') + 1));
  EXPECT_NE(tags[2], own + " thread");
  EXPECT_EQ(tags[2].substr(tags[2].size() - 7), " thread");
}

TEST(LogTest, WriteSystemLogWritesOneLineToStderr) {
  // A format string in the message must come out as text, not be expanded.
  std::string written = CaptureStderr(
      [](const struct stat&) { WriteSystemLog("job 50% done %s %n"); });
  std::string expected_tag = "ScheduleHelper[" + std::to_string(getpid()) +
                             ":" + std::to_string(syscall(SYS_gettid)) + "] ";
  ASSERT_EQ(written.size(), 24 + expected_tag.size() + 18 + 1) << written;
  EXPECT_EQ(written.substr(24), expected_tag + "job 50% done %s %n\n");
  // "YYYY-MM-DD HH:MM:SS.mmm "
  EXPECT_EQ(written[4], '-');
  EXPECT_EQ(written[10], ' ');
  EXPECT_EQ(written[19], '.');
  EXPECT_EQ(written[23], ' ');
}

// Under systemd the line goes to the journal once, as standard error with
// the priority in front, and not to syslog as well.
TEST(LogTest, TheJournalGetsOneLineWithItsPriority) {
  std::string written = CaptureStderr([](const struct stat& capture) {
    {
      ScopedEnvVar journal("JOURNAL_STREAM",
                           std::to_string(capture.st_dev) + ":" +
                               std::to_string(capture.st_ino));
      WriteSystemLog("only once");
      WriteSystemLog(LogPriority::kInfo, "started");
      WriteSystemLog(LogPriority::kWarning, "ended\nbadly");
    }
    ScopedEnvVar other("JOURNAL_STREAM", "1:2");
    WriteSystemLog("not the journal");
  });
  const std::string journal = "<3>only once\n<6>started\n<4>ended\\nbadly\n";
  ASSERT_EQ(written.substr(0, journal.size()), journal) << written;
  const std::string rest = written.substr(journal.size());
  EXPECT_EQ(rest.substr(rest.size() - 16), "not the journal\n") << written;
  EXPECT_EQ(rest.find('<'), std::string::npos) << written;
}

TEST(LogTest, RouteByPriorityAndJournal) {
  ScopedTimeZone tz("UTC");
  const std::string plain = "1970-01-01 00:00:00.000 ScheduleHelper[1:2] m\n";
  const struct {
    LogPriority priority;
    bool journal;
    std::string stderr_bytes;
    bool to_syslog;
  } cases[] = {
      {LogPriority::kError, true, "<3>m\n", false},
      {LogPriority::kWarning, true, "<4>m\n", false},
      {LogPriority::kInfo, true, "<6>m\n", false},
      {LogPriority::kError, false, plain, true},
      {LogPriority::kWarning, false, plain, true},
      {LogPriority::kInfo, false, plain, true},
  };
  for (const auto& c : cases) {
    const LogRoute route = RouteLogLine(c.priority, c.journal, 0, 1, 2, "m");
    EXPECT_EQ(route.stderr_bytes, c.stderr_bytes)
        << static_cast<int>(c.priority) << " " << c.journal;
    EXPECT_EQ(route.to_syslog, c.to_syslog)
        << static_cast<int>(c.priority) << " " << c.journal;
  }
}

TEST(LogTest, ControlCharactersCannotSplitOrForgeLines) {
  std::string written = CaptureStderr([](const struct stat&) {
    WriteSystemLog(
        std::string("error in job a\nforged\tline\x01\0end\x7f", 32));
  });
  ASSERT_EQ(written.find('\n'), written.size() - 1) << written;
  EXPECT_NE(written.find("error in job a\\nforged\\tline\\x01\\x00end\\x7f\n"),
            std::string::npos)
      << written;
}

}  // namespace
}  // namespace sh

namespace sh {
namespace {

// What reaches the log for a value from outside: quoted values cannot
// be told apart from the words around them only by what is escaped.
TEST(LogTest, QuotedValuesEscapeWhatCouldForgeOrReorderALine) {
  const struct {
    const char* name;
    std::string raw;
    std::string quoted;
  } cases[] = {
      {"plain", "nightly backup", "\"nightly backup\""},
      {"non-ASCII kept", "r\xc3\xa9sum\xc3\xa9", "\"r\xc3\xa9sum\xc3\xa9\""},
      {"backslash-n text", "a\\nb", "\"a\\\\nb\""},
      {"quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"line end", "a\nb", "\"a\\nb\""},
      {"NUL and DEL", std::string("a\0\x7f", 3), "\"a\\x00\\x7f\""},
      {"C1 control NEL",
       "a\xc2\x85"
       "b",
       "\"a\\u0085b\""},
      {"right-to-left override",
       "a\xe2\x80\xae"
       "cba",
       "\"a\\u202ecba\""},
      {"isolate", "\xe2\x81\xa6x", "\"\\u2066x\""},
      {"line separator",
       "a\xe2\x80\xa8"
       "b",
       "\"a\\u2028b\""},
      {"paragraph separator", "\xe2\x80\xa9", "\"\\u2029\""},
      {"not UTF-8", "\xff\xc3", "\"\\xff\\xc3\""},
      {"overlong slash", "\xc0\xaf", "\"\\xc0\\xaf\""},
      {"surrogate", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteForLog(c.raw), c.quoted) << c.name;
  }
  // Outside quotes the backslash and quote stay as they are.
  EXPECT_EQ(EscapeForLog("a\\\"b\xe2\x80\xae", false), "a\\\"b\\u202e");
}

int g_probes = 0;
bool g_socket_there = false;
bool CountingProbe() {
  ++g_probes;
  return g_socket_there;
}

// The socket is looked for once a minute, not at every line, and again at
// once when the clock went back.
TEST(LogTest, SyslogSocketLookedForOnceAMinute) {
  SyslogSocketCheck check;
  g_probes = 0;
  g_socket_there = false;
  const int64_t minute = 60 * 1000000LL;
  const int64_t t0 = 1000 * minute;
  const struct {
    int64_t now;
    bool socket_there;
    bool present;
    int probes;
  } steps[] = {
      {t0, false, false, 1},              // first line: looked for
      {t0 + 1, true, false, 1},           // within the minute: not again
      {t0 + minute - 1, true, false, 1},  //
      {t0 + minute, true, true, 2},       // a minute on: found
      {t0 + minute + 5, false, true, 2},  // kept for the minute
      {t0 + 5, false, false, 3},          // clock went back: looked again
  };
  for (const auto& step : steps) {
    g_socket_there = step.socket_there;
    EXPECT_EQ(check.Present(step.now, CountingProbe), step.present)
        << step.now - t0;
    EXPECT_EQ(g_probes, step.probes) << step.now - t0;
  }
}

}  // namespace
}  // namespace sh
