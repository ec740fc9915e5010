#include "platform/trusted_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_text.h"
#include "platform/log.h"

namespace sh {
namespace {

// Why the object `st` fails the ownership rules, or "". `label` names it
// ("" for the program itself, which the caller names already).
std::string OwnershipProblem(const std::string& label, const struct stat& st,
                             uint32_t uid) {
  const std::string subject = label.empty() ? "" : label + " is ";
  if (st.st_uid != 0 && st.st_uid != uid) {
    return subject + "owned by user " + std::to_string(st.st_uid);
  }
  const bool sticky_folder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
  if ((st.st_mode & S_IWOTH) && !sticky_folder) {
    return subject + "writable by others";
  }
  return "";
}

bool StatPath(const std::string& path, bool follow, struct stat* st) {
  return (follow ? stat(path.c_str(), st) : lstat(path.c_str(), st)) == 0;
}

// Checks each folder above the last component of the absolute `path` ("/",
// then every prefix that ends before a separator), and the last component
// itself when `last` is set (named as `last_label`); `follow` chooses stat
// or lstat.
std::string CheckComponents(const std::string& path, uint32_t uid, bool follow,
                            bool last, const std::string& last_label) {
  std::vector<std::string> folders = {"/"};
  for (size_t i = path.find('/', 1); i != std::string::npos;
       i = path.find('/', i + 1)) {
    folders.push_back(path.substr(0, i));
  }
  struct stat st;
  for (const std::string& folder : folders) {
    const std::string label = "folder " + QuoteForLog(folder);
    if (!StatPath(folder, follow, &st)) return label + ": " + ErrnoText(errno);
    if (!S_ISDIR(st.st_mode)) return label + " is not a folder";
    std::string problem = OwnershipProblem(label, st, uid);
    if (!problem.empty()) return problem;
  }
  if (!last) return "";
  const std::string subject = last_label.empty() ? "" : last_label + " is ";
  if (!StatPath(path, follow, &st)) {
    return (last_label.empty() ? "" : last_label + ": ") + ErrnoText(errno);
  }
  // The kernel's word for a folder is plainer than "not a regular file".
  if (S_ISDIR(st.st_mode)) return subject + ErrnoText(EISDIR);
  if (!S_ISREG(st.st_mode)) return subject + "not a regular file";
  return OwnershipProblem(last_label, st, uid);
}

}  // namespace

bool IsTrustedProgram(const std::string& path, uint32_t uid,
                      std::string* error) {
  auto refuse = [error](std::string reason) {
    if (error != nullptr) *error = std::move(reason);
    return false;
  };
  if (path.empty()) return refuse(ErrnoText(ENOENT));
  if (path[0] != '/') return refuse("not an absolute path");
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    return refuse(ErrnoText(errno));
  }
  // As written: the folders that hold each link along the way.
  std::string problem =
      CheckComponents(path, uid, /*follow=*/true, /*last=*/false, "");
  // As resolved: every folder the kernel will walk, and the file.
  if (problem.empty()) {
    problem = CheckComponents(
        resolved, uid, /*follow=*/false, /*last=*/true,
        path == resolved ? "" : "link target " + QuoteForLog(resolved));
  }
  if (!problem.empty()) return refuse(std::move(problem));
  return true;
}

}  // namespace sh
