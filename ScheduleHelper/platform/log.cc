#include "platform/log.h"

#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace sh {

std::string FormatLogLine(int64_t now_micros, long pid, long tid,
                          const std::string& message) {
  // Floor division so instants before the epoch still get 0..999 ms.
  int64_t seconds = now_micros / 1000000;
  int64_t micros = now_micros % 1000000;
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  time_t t = static_cast<time_t>(seconds);
  struct tm fields = {};
  if (localtime_r(&t, &fields) == nullptr) fields = {};
  char prefix[96];
  snprintf(prefix, sizeof(prefix),
           "%04d-%02d-%02d %02d:%02d:%02d.%03d ScheduleHelper[%ld:%ld] ",
           fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
           fields.tm_hour, fields.tm_min, fields.tm_sec,
           static_cast<int>(micros / 1000), pid, tid);
  return prefix + message;
}

void WriteSystemLog(const std::string& message) {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t now_micros =
      static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  std::string line =
      FormatLogLine(now_micros, static_cast<long>(getpid()),
                    static_cast<long>(syscall(SYS_gettid)), message) +
      "\n";
  // One write per line so lines from several processes do not interleave.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }

  static std::once_flag opened;
  std::call_once(opened, [] { openlog("ScheduleHelper", LOG_PID, LOG_USER); });
  // The message is data, never a format.
  syslog(LOG_NOTICE, "%s", message.c_str());
}

}  // namespace sh
