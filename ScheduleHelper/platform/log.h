// The system log line format and its sinks.
#ifndef SCHEDULEHELPER_PLATFORM_LOG_H_
#define SCHEDULEHELPER_PLATFORM_LOG_H_

#include <cstdint>
#include <string>

namespace sh {

// "YYYY-MM-DD HH:MM:SS.mmm ScheduleHelper[pid:tid] message", local time.
std::string FormatLogLine(int64_t now_micros, long pid, long tid,
                          const std::string& message);

// Writes the formatted line to standard error and `message` to syslog(3)
// with the ident "ScheduleHelper". Control characters in `message` are
// written as escapes (\n, \t, \xNN), so a message is always one line.
void WriteSystemLog(const std::string& message);

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_LOG_H_
