#include "platform/log.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace sh {
namespace {

// True when standard error is the journal's own stream (systemd says so in
// JOURNAL_STREAM as "device:inode"); syslog reaches the journal already,
// and a second copy of every line would only confuse readers.
bool StderrIsJournal() {
  const char* stream = getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  if (sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat info = {};
  if (fstat(STDERR_FILENO, &info) != 0) return false;
  return info.st_dev == device && info.st_ino == inode;
}

// Control characters in a message (a job key with a line end, say) would
// split or forge log lines; they are written as escapes instead.
std::string EscapeControlCharacters(const std::string& message) {
  std::string escaped;
  escaped.reserve(message.size());
  for (unsigned char c : message) {
    if (c >= 0x20 && c != 0x7f) {
      escaped += static_cast<char>(c);
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      char code[5];
      snprintf(code, sizeof(code), "\\x%02x", c);
      escaped += code;
    }
  }
  return escaped;
}

}  // namespace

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

void WriteSystemLog(const std::string& raw_message) {
  const std::string message = EscapeControlCharacters(raw_message);
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t now_micros =
      static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  std::string line =
      FormatLogLine(now_micros, static_cast<long>(getpid()),
                    static_cast<long>(syscall(SYS_gettid)), message) +
      "\n";
  // One write per line so lines from several processes do not interleave.
  size_t done = StderrIsJournal() ? line.size() : 0;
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
