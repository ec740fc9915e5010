// PosixEnv's well-known folders (home, Application Support, runtime, the
// bundle) and the making of folders.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/posix_env.h"
#include "platform/trusted_path.h"

namespace sh {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes one folder; an existing folder (or link to one) is success.
Status MakeFolder(const std::string& path, mode_t mode, bool is_last) {
  if (mkdir(path.c_str(), mode) == 0) {
    // A private folder is private whatever the umask took: never more open
    // (umask 002 leaves 0700 as it is) and never closed to its owner.
    if ((mode & 077) == 0) chmod(path.c_str(), mode);
    return {};
  }
  int saved = errno;
  // Whatever mkdir said (EEXIST, EROFS, EACCES on a mount point...), a
  // folder already there is all we need.
  if (IsFolder(path)) return {};
  // Something other than a folder holds the name. Below it, let the next
  // mkdir tell why nothing can go there (not a folder, dangling link...).
  if (saved == EEXIST && !is_last) return {};
  return Failure{ErrnoText(saved), FailureCode::kIOError};
}

}  // namespace

Status PosixEnv::CreateFolders(const std::string& path, uint32_t mode_bits) {
  const mode_t mode = static_cast<mode_t>(mode_bits);
  std::vector<std::string> components = PathComponents(path);
  if (components.empty()) {
    return Failure{ErrnoText(ENOENT), FailureCode::kNotFound};
  }
  std::string prefix;
  for (size_t i = 0; i < components.size(); ++i) {
    prefix =
        i == 0 ? components[0] : AppendPathComponent(prefix, components[i]);
    if (prefix == "/") continue;
    const bool is_last = i + 1 == components.size();
    Status made = MakeFolder(prefix, mode, is_last);
    if (!made) return made;
  }
  return {};
}

Status PosixEnv::MayUseFolder(const std::string& path) {
  struct stat st;
  {
    // Every pass asks about the same folder: while it is the one found
    // usable and still this user's or root's, one look answers.
    std::lock_guard<std::mutex> lock(usable_mutex_);
    if (!usable_path_.empty() && path == usable_path_ &&
        stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_dev == usable_device_ && st.st_ino == usable_inode_ &&
        (st.st_uid == 0 || st.st_uid == EffectiveUid())) {
      return {};
    }
  }
  Status usable = IsUsableFolder(path, EffectiveUid());
  if (!usable) return usable;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::lock_guard<std::mutex> lock(usable_mutex_);
    usable_path_ = path;
    usable_device_ = st.st_dev;
    usable_inode_ = st.st_ino;
  }
  return {};
}

Status PosixEnv::MayTrustFile(const std::string& path) {
  // Without a home every folder on the way is judged.
  Result<std::string> home = HomeFolder();
  return IsTrustedFile(path, EffectiveUid(), home ? *home : "");
}

uint32_t PosixEnv::EffectiveUid() {
  // Asked once: the helper never changes its user, and the answer is
  // wanted several times a pass.
  if (!effective_uid_) effective_uid_ = geteuid();
  return *effective_uid_;
}

Result<std::string> PosixEnv::HomeFolder() {
  if (options_.home) {
    if (options_.home->empty()) return Failure{"no home folder"};
    return *options_.home;
  }
  const char* home = getenv("HOME");
  // A relative HOME names no folder in particular; like an unset one, it
  // gives way to the password database.
  if (home != nullptr && home[0] == '/') return std::string(home);
  struct passwd entry;
  struct passwd* found = nullptr;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  int rc;
  while ((rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(),
                          &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr ||
      found->pw_dir[0] == '\0') {
    return Failure{"no home folder: HOME is not an absolute path and user " +
                   std::to_string(geteuid()) +
                   " has none in the password database"};
  }
  return std::string(found->pw_dir);
}

std::string ApplicationSupportPathFor(const char* xdg_data_home,
                                      const std::string& home) {
  // A relative XDG_DATA_HOME is invalid and ignored, as the XDG rules say.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    return AppendPathComponent(xdg_data_home, "");
  }
  if (home.empty()) return "";
  return AppendPathComponent(home, ".local/share");
}

Result<std::string> PosixEnv::ApplicationSupportFolder() {
  if (options_.app_support_root) {
    if (options_.app_support_root->empty()) {
      return Failure{"no Application Support folder"};
    }
    return *options_.app_support_root;
  }
  const char* xdg_data_home = getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME alone is enough; the home is asked only without it.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    return ApplicationSupportPathFor(xdg_data_home, "");
  }
  Result<std::string> home = HomeFolder();
  if (!home) return Failure{home.error()};
  return ApplicationSupportPathFor(nullptr, *home);
}

std::string PosixEnv::RuntimeFolder() {
  if (options_.runtime_root) return *options_.runtime_root;
  const char* folder = getenv("XDG_RUNTIME_DIR");
  if (folder == nullptr || folder[0] != '/') return "";
  return folder;
}

std::string BundlePathForExecutable(const std::string& executable) {
  std::vector<std::string> components = PathComponents(executable);
  size_t n = components.size();
  if (n >= 4 && components[n - 2] == "MacOS" &&
      components[n - 3] == "Contents") {
    const std::string& bundle = components[n - 4];
    if (bundle.size() > 4 &&
        bundle.compare(bundle.size() - 4, 4, ".app") == 0) {
      components.resize(n - 3);
      return PathWithComponents(components);
    }
  }
  if (n == 0) return "";
  if (n == 1 && components[0] == "/") return "/";
  components.pop_back();
  return PathWithComponents(components);
}

std::string PosixEnv::BundlePath() {
  if (options_.bundle_path) return *options_.bundle_path;
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buffer.size()) {
      return BundlePathForExecutable(
          std::string(buffer.data(), static_cast<size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace sh
