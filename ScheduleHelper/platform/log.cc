#include "platform/log.h"

#include <paths.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace sh {
namespace {

// Length of the UTF-8 sequence at `text[i]` and its code point; 0 when the
// bytes there are not well-formed UTF-8.
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t* code_point) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length;
  uint32_t value;
  uint32_t minimum;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, value = lead & 0x1f, minimum = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, value = lead & 0x0f, minimum = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3f);
  }
  if (value < minimum || value > 0x10ffff ||
      (value >= 0xd800 && value <= 0xdfff)) {
    return 0;
  }
  *code_point = value;
  return length;
}

// Code points that change how a line reads without being seen: controls,
// the bidirectional embeddings, overrides, isolates and marks, and the
// Unicode line and paragraph separators.
bool IsDeceptive(uint32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e ||
         c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

// The pid and thread id of each line, asked of the kernel once a thread
// rather than twice a line; a forked child asks again.
std::atomic<long> g_pid{0};
thread_local long t_tid = 0;

void ForgetIds() {
  g_pid = 0;
  t_tid = 0;
}

void IdsForLine(long* pid, long* tid) {
  static std::once_flag registered;
  std::call_once(registered,
                 [] { pthread_atfork(nullptr, nullptr, ForgetIds); });
  if (g_pid == 0) g_pid = static_cast<long>(getpid());
  if (t_tid == 0) t_tid = static_cast<long>(syscall(SYS_gettid));
  *pid = g_pid;
  *tid = t_tid;
}

bool SyslogSocketExists() {
  struct stat info = {};
  return stat(_PATH_LOG, &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

bool SyslogSocketCheck::Present(int64_t now_micros, bool (*probe)()) {
  if (!checked_ || now_micros < checked_at_ ||
      now_micros - checked_at_ >= kRecheckMicros) {
    present_ = probe();
    checked_ = true;
    checked_at_ = now_micros;
  }
  return present_;
}

// systemd sets JOURNAL_STREAM as "device:inode" of the stream it gave the
// service; children that inherit it with other output must not trust it.
bool StderrIsJournal() {
  const char* stream = getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  if (sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat info = {};
  if (fstat(STDERR_FILENO, &info) != 0) return false;
  return info.st_dev == device && info.st_ino == inode;
}

std::string EscapeForLog(std::string_view text, bool quoting) {
  std::string escaped;
  escaped.reserve(text.size());
  char code[12];
  for (size_t i = 0; i < text.size();) {
    uint32_t c = 0;
    const size_t length = DecodeUtf8(text, i, &c);
    if (length == 0) {
      snprintf(code, sizeof(code), "\\x%02x",
               static_cast<unsigned char>(text[i]));
      escaped += code;
      ++i;
      continue;
    }
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c < 0x80 && IsDeceptive(c)) {
      snprintf(code, sizeof(code), "\\x%02x", static_cast<unsigned>(c));
      escaped += code;
    } else if (IsDeceptive(c)) {
      snprintf(code, sizeof(code), "\\u%04x", static_cast<unsigned>(c));
      escaped += code;
    } else if (quoting && (c == '\\' || c == '"')) {
      escaped += '\\';
      escaped += static_cast<char>(c);
    } else {
      escaped.append(text.substr(i, length));
    }
    i += length;
  }
  return escaped;
}

std::string QuoteForLog(std::string_view text) {
  // Appended in order: inserting the quote in front would shift the text
  // within its own buffer.
  std::string quoted(1, '"');
  quoted += EscapeForLog(text, /*quoting=*/true);
  quoted += '"';
  return quoted;
}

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

LogRoute RouteLogLine(LogPriority priority, bool stderr_is_journal,
                      int64_t now_micros, long pid, long tid,
                      const std::string& message) {
  LogRoute route;
  if (stderr_is_journal) {
    // The journal stamps time and pid itself and reads the priority from
    // the prefix; one copy, so no syslog.
    route.stderr_bytes =
        "<" + std::to_string(static_cast<int>(priority)) + ">" + message + "\n";
    route.to_syslog = false;
  } else {
    route.stderr_bytes = FormatLogLine(now_micros, pid, tid, message) + "\n";
    route.to_syslog = true;
  }
  return route;
}

void WriteSystemLog(const std::string& raw_message) {
  WriteSystemLog(LogPriority::kError, raw_message);
}

void WriteSystemLog(LogPriority priority, const std::string& raw_message) {
  const std::string message = EscapeForLog(raw_message, /*quoting=*/false);
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t now_micros =
      static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  long pid = 0;
  long tid = 0;
  IdsForLine(&pid, &tid);
  const LogRoute route =
      RouteLogLine(priority, StderrIsJournal(), now_micros, pid, tid, message);
  const std::string& line = route.stderr_bytes;
  // One write per line so lines from several processes do not interleave.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (!route.to_syslog) return;
  // Without a syslog daemon each line would cost a socket, a failed connect
  // and a close; job start and end lines come thousands a minute.
  static std::mutex check_mutex;
  static SyslogSocketCheck check;
  {
    std::lock_guard<std::mutex> lock(check_mutex);
    if (!check.Present(now_micros, SyslogSocketExists)) return;
  }
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("ScheduleHelper", LOG_PID, LOG_USER); });
  // The message is data, never a format.
  syslog(static_cast<int>(priority), "%s", message.c_str());
}

}  // namespace sh
