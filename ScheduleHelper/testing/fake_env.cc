#include "testing/fake_env.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/path.h"
#include "testing/staged_layout.h"

namespace sh {
namespace {

int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;  // keep going: remove as much as possible
}

std::string DirName(const std::string& path) {
  std::vector<std::string> components = PathComponents(path);
  if (!components.empty()) components.pop_back();
  return PathWithComponents(components);
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = AppendPathComponent(
      base != nullptr && base[0] != '\0' ? base : "/tmp", "sh_test.XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp(" << pattern << "): " << strerror(errno);
    return;
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // FTW_PHYS: never follow a link a test left out of the folder.
  nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::WriteFile(const std::string& relative,
                               const std::string& contents) const {
  std::string path = AppendPathComponent(path_, relative);
  std::string error;
  PosixEnv env;
  std::string parent = DirName(path);
  if (!parent.empty() && !env.CreateFolders(parent, 0777, &error)) {
    ADD_FAILURE() << "cannot create " << parent << ": " << error;
    return path;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << "cannot write " << path << ": " << strerror(errno);
    return path;
  }
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "short write to " << path;
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

std::string ReadFileBytes(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

int64_t MicrosFromUtc(int year, int month, int day, int hour, int minute,
                      int second) {
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return static_cast<int64_t>(timegm(&fields)) * 1000000;
}

FakeEnv::FakeEnv(const std::string& root)
    : PosixEnv(StagedLayoutOptions(root)) {}

int64_t FakeEnv::NowMicros() {
  int64_t now = now_micros;
  now_micros += advance_per_read_micros;
  monotonic_micros += advance_per_read_micros;
  return now;
}

void FakeEnv::SleepForMicros(int64_t micros) {
  if (micros <= 0) return;
  now_micros += micros;
  monotonic_micros += micros;
}

LocalTime FakeEnv::ToLocalTime(int64_t micros) {
  if (use_real_local_time) return PosixEnv::ToLocalTime(micros);
  return UtcTime(micros);
}

void FakeEnv::Log(const std::string& message) { log_lines.push_back(message); }

bool FakeEnv::Launch(const LaunchRequest& request, std::string* error) {
  if (!launch_error.empty()) {
    if (error != nullptr) *error = launch_error;
    return false;
  }
  launches.push_back(request);
  return true;
}

void FakeEnv::SetUtc(int year, int month, int day, int hour, int minute,
                     int second) {
  now_micros = MicrosFromUtc(year, month, day, hour, minute, second);
}

}  // namespace sh
