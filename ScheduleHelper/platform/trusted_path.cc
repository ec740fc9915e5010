#include "platform/trusted_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error_text.h"
#include "platform/log.h"

namespace sh {
namespace {

// As many links as the kernel follows on one path before ELOOP.
constexpr int kMaxLinks = 40;

// What makes an object untrustworthy, found without building any text.
enum class Fault { kNone, kForeignOwner, kWritableByOthers, kWritableByGroup };

Fault OwnershipFault(const struct stat& st, uint32_t uid) {
  if (st.st_uid != 0 && st.st_uid != uid) return Fault::kForeignOwner;
  // A link's own permission bits mean nothing; only its owner may replace it.
  if (S_ISLNK(st.st_mode)) return Fault::kNone;
  // In a sticky folder only an entry's owner may rename or remove it.
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return Fault::kNone;
  if (st.st_mode & S_IWOTH) return Fault::kWritableByOthers;
  if (st.st_mode & S_IWGRP) return Fault::kWritableByGroup;
  return Fault::kNone;
}

// `subject` names the object ("" for the program, named by the caller).
std::string FaultText(const std::string& subject, Fault fault,
                      const struct stat& st) {
  const std::string is = subject.empty() ? "" : subject + " is ";
  switch (fault) {
    case Fault::kForeignOwner:
      return is + "owned by user " + std::to_string(st.st_uid);
    case Fault::kWritableByOthers:
      return is + "writable by others";
    case Fault::kWritableByGroup:
      return is + "writable by its group";
    case Fault::kNone:
      break;
  }
  return "";
}

bool Refuse(std::string* error, std::string reason) {
  SetError(error, std::move(reason));
  return false;
}

// Pushes the components of `path` so that the first one is popped first.
void PushComponents(std::string_view path, std::vector<std::string>* stack) {
  const size_t first = stack->size();
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) stack->emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  std::reverse(stack->begin() + static_cast<std::ptrdiff_t>(first),
               stack->end());
}

}  // namespace

bool IsTrustedProgram(const std::string& path, uint32_t uid,
                      std::string* error) {
  if (path.empty()) return Refuse(error, ErrnoText(ENOENT));
  if (path[0] != '/') return Refuse(error, "not an absolute path");
  struct stat st;
  if (lstat("/", &st) != 0) {
    return Refuse(error, "folder \"/\": " + ErrnoText(errno));
  }
  if (Fault f = OwnershipFault(st, uid); f != Fault::kNone) {
    return Refuse(error, FaultText("folder \"/\"", f, st));
  }
  std::vector<std::string> pending;  // components still to walk, last first
  PushComponents(path, &pending);
  std::string resolved;  // the folder reached so far; "" is the root
  int links = 0;
  while (!pending.empty()) {
    const std::string component = std::move(pending.back());
    pending.pop_back();
    if (component == ".") continue;
    if (component == "..") {
      resolved.resize(resolved.empty() ? 0 : resolved.rfind('/'));
      continue;
    }
    const bool last = pending.empty();
    std::string candidate = resolved + "/" + component;
    // The program itself is named by the caller; a file reached through
    // links is named as the link target.
    auto program_subject = [&] {
      return candidate == path ? std::string()
                               : "link target " + QuoteForLog(candidate);
    };
    if (lstat(candidate.c_str(), &st) != 0) {
      const int e = errno;
      const std::string subject =
          last ? program_subject() : "folder " + QuoteForLog(candidate);
      return Refuse(error,
                    (subject.empty() ? "" : subject + ": ") + ErrnoText(e));
    }
    if (S_ISLNK(st.st_mode)) {
      if (Fault f = OwnershipFault(st, uid); f != Fault::kNone) {
        return Refuse(error,
                      FaultText("link " + QuoteForLog(candidate), f, st));
      }
      if (++links > kMaxLinks) return Refuse(error, ErrnoText(ELOOP));
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      const ssize_t n =
          readlink(candidate.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<size_t>(n) >= target.size()) {
        // Changed under us: only its owner (root or the user) could.
        return Refuse(error, "link " + QuoteForLog(candidate) + ": " +
                                 ErrnoText(n < 0 ? errno : EAGAIN));
      }
      target.resize(static_cast<size_t>(n));
      if (target.empty()) return Refuse(error, ErrnoText(ENOENT));
      if (target[0] == '/') resolved.clear();
      PushComponents(target, &pending);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (last) {
        const std::string subject = program_subject();
        // The kernel's word for a folder is plainer than "not a regular file".
        return Refuse(error, (subject.empty() ? "" : subject + " is ") +
                                 ErrnoText(EISDIR));
      }
      if (Fault f = OwnershipFault(st, uid); f != Fault::kNone) {
        return Refuse(error,
                      FaultText("folder " + QuoteForLog(candidate), f, st));
      }
      resolved = std::move(candidate);
      continue;
    }
    if (!last) {
      return Refuse(error,
                    "folder " + QuoteForLog(candidate) + " is not a folder");
    }
    if (!S_ISREG(st.st_mode)) {
      const std::string subject = program_subject();
      return Refuse(error, (subject.empty() ? "" : subject + " is ") +
                               "not a regular file");
    }
    if (Fault f = OwnershipFault(st, uid); f != Fault::kNone) {
      return Refuse(error, FaultText(program_subject(), f, st));
    }
    return true;
  }
  // The path ended at the root or at a folder ("/a/..").
  return Refuse(error, ErrnoText(EISDIR));
}

}  // namespace sh
