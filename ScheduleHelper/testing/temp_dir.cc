#include "testing/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/path.h"
#include "platform/posix_env.h"
#include "testing/failure.h"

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

std::string ParentOf(const std::string& path) {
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
    KitFailure("mkdtemp(" + pattern + "): " + strerror(errno));
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // FTW_PHYS: never follow a link a test left out of the folder.
  nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::At(const std::string& relative) const {
  return AppendPathComponent(path_, relative);
}

std::string TempDir::WriteFile(const std::string& relative,
                               const std::string& contents) const {
  const std::string path = At(relative);
  WriteFileBytes(path, contents);
  return path;
}

void WriteFileBytes(const std::string& path, const std::string& contents,
                    unsigned mode) {
  PosixEnv env;
  const std::string parent = ParentOf(path);
  // Writable by the test's user alone, whatever the umask lets the group
  // do: a schedule in a folder others may write is refused.
  if (!parent.empty()) {
    if (Status made = env.CreateFolders(parent, 0755); !made) {
      KitFailure("cannot create " + parent + ": " + made.error());
    }
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      static_cast<mode_t>(mode));
  if (fd < 0) KitFailure("cannot write " + path + ": " + strerror(errno));
  // Exactly `mode`, whatever the umask took away.
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    const std::string reason = strerror(errno);
    close(fd);
    KitFailure("cannot set the mode of " + path + ": " + reason);
  }
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = n < 0 ? strerror(errno) : "short write";
      close(fd);
      KitFailure("cannot write " + path + ": " + reason);
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
}

std::string ReadFileBytes(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rbe");
  if (f == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace sh
