#include "bench_support.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/path.h"
#include "testing/staged_layout.h"

namespace sh::bench {
namespace {

[[noreturn]] void Die(const std::string& message) {
  fprintf(stderr, "bench: %s\n", message.c_str());
  exit(2);
}

int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = AppendPathComponent(
      base != nullptr && base[0] != '\0' ? base : "/tmp", "sh_bench.XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    Die("mkdtemp " + pattern + ": " + strerror(errno));
  }
  path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
  nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void WriteSchedule(const std::string& path, int jobs, const std::string& form,
                   const std::string& extra) {
  const std::string command =
      "python3 " + ShellQuote(SH_BENCH_DIR "/make_schedule.py") + " " +
      ShellQuote(path) + " " + std::to_string(jobs) + " " + form + " " + extra;
  if (system(command.c_str()) != 0) Die("failed: " + command);
  // The helper refuses a schedule that others may write.
  if (chmod(path.c_str(), 0600) != 0) Die("chmod " + path);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int64_t BenchInstantMicros() {
  struct tm fields = {};
  fields.tm_year = 2026 - 1900;
  fields.tm_mon = 12 - 1;
  fields.tm_mday = 16;
  fields.tm_hour = 10;
  fields.tm_min = 30;
  return static_cast<int64_t>(timegm(&fields)) * 1000000;
}

int64_t MonotonicNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

BenchEnv::BenchEnv(const std::string& root, bool real_launch)
    : PosixEnv(StagedLayoutOptions(root)),
      now_micros(BenchInstantMicros()),
      real_launch(real_launch) {}

LocalTime BenchEnv::ToLocalTime(int64_t micros) { return UtcTime(micros); }

bool BenchEnv::Launch(const LaunchRequest& request, std::string* error) {
  bool ok = true;
  if (real_launch) {
    ok = PosixEnv::Launch(request, error);
  } else {
    launches.push_back(request);
  }
  last_launch_return_ns = MonotonicNanos();
  return ok;
}

}  // namespace sh::bench
