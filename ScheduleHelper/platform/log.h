// The system log line format and its sinks.
#ifndef SCHEDULEHELPER_PLATFORM_LOG_H_
#define SCHEDULEHELPER_PLATFORM_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace sh {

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

// `text` (a job key, a path: anything taken from outside) in double quotes,
// with the backslash and the quote escaped as well as everything
// WriteSystemLog escapes, so the value cannot be mistaken for the words
// around it.
std::string QuoteForLog(std::string_view text);

// The escaping of WriteSystemLog; `quoting` adds the backslash and '"'.
std::string EscapeForLog(std::string_view text, bool quoting);

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_LOG_H_
