// The system log line format and its sinks.
#ifndef SCHEDULEHELPER_PLATFORM_LOG_H_
#define SCHEDULEHELPER_PLATFORM_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace sh {

// syslog(3) priorities of the helper's lines. A line without one is kError.
enum class LogPriority { kError = 3, kWarning = 4, kInfo = 6 };

// "YYYY-MM-DD HH:MM:SS.mmm ScheduleHelper[pid:tid] message", local time.
std::string FormatLogLine(int64_t now_micros, long pid, long tid,
                          const std::string& message);

// Writes the formatted line to standard error and `message` to syslog(3)
// with the ident "ScheduleHelper" at LOG_ERR (every line the helper writes
// reports a failure). Code points that would split, reorder or fake a line
// (C0 and C1 controls, DEL, bidirectional controls, U+2028, U+2029) and
// bytes that are not UTF-8 are written as escapes (\n, \t, \xNN, \uNNNN),
// so a message is always one line that reads as it is stored.
void WriteSystemLog(const std::string& message);

// The same at `priority`. When standard error is the journal's own stream
// (see StderrIsJournal), the line goes there once with the sd-daemon(3)
// "<N>" prefix and not to syslog, which would only reach the journal again.
void WriteSystemLog(LogPriority priority, const std::string& message);

// Where one line goes: the bytes for standard error (empty: nothing) and
// whether syslog(3) gets the message too. `message` is already escaped.
struct LogRoute {
  std::string stderr_bytes;
  bool to_syslog = false;
};
LogRoute RouteLogLine(LogPriority priority, bool stderr_is_journal,
                      int64_t now_micros, long pid, long tid,
                      const std::string& message);

// Whether syslog(3) has a socket to send to, asked of `probe` at most once
// a minute of `now_micros` (and again after the clock went back). glibc
// tries to connect again at every line while the socket is missing.
class SyslogSocketCheck {
 public:
  bool Present(int64_t now_micros, bool (*probe)());

 private:
  static constexpr int64_t kRecheckMicros = 60 * 1000000LL;
  bool checked_ = false;
  bool present_ = false;
  int64_t checked_at_ = 0;
};

// True when JOURNAL_STREAM names standard error's device and inode: the
// process runs under systemd with its output going to the journal.
bool StderrIsJournal();

// `text` (a job key, a path: anything taken from outside) in double quotes,
// with the backslash and the quote escaped as well as everything
// WriteSystemLog escapes, so the value cannot be mistaken for the words
// around it.
std::string QuoteForLog(std::string_view text);

// The escaping of WriteSystemLog; `quoting` adds the backslash and '"'.
std::string EscapeForLog(std::string_view text, bool quoting);

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_LOG_H_
