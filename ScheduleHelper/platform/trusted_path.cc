#include "platform/trusted_path.h"

#include <sys/stat.h>
#include <sys/xattr.h>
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
#include "platform/path.h"

namespace sh {
namespace {

// As many links as the kernel follows on one path before ELOOP.
constexpr int kMaxLinks = 40;

// What makes an object untrustworthy, found without building any text.
enum class Fault { kNone, kForeignOwner, kWritableByOthers, kWritableByGroup };

// How a walk judges what it meets.
struct Rule {
  uint32_t uid = 0;
  // Write by the group or others counts, and the path must end at a
  // regular file; otherwise only owners count and the path is a folder
  // that may not exist yet (IsUsableFolder).
  bool strict = true;
  // Folders above this one (lexically, its components) are crossed
  // unjudged; empty: everything is judged.
  std::vector<std::string> judged_from;
};

Fault OwnershipFault(const struct stat& st, const Rule& rule) {
  if (st.st_uid != 0 && st.st_uid != rule.uid) return Fault::kForeignOwner;
  if (!rule.strict) return Fault::kNone;
  // A link's own permission bits mean nothing; only its owner may replace it.
  if (S_ISLNK(st.st_mode)) return Fault::kNone;
  // In a sticky folder only an entry's owner may rename or remove it.
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return Fault::kNone;
  if (st.st_mode & S_IWOTH) return Fault::kWritableByOthers;
  if (st.st_mode & S_IWGRP) return Fault::kWritableByGroup;
  return Fault::kNone;
}

uint32_t LittleEndian(const unsigned char* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// Who an ACL on `path` lets write it besides its owner, as "user N" or
// "group N"; "" when it grants that to nobody named (the owning group).
// The kernel's format of system.posix_acl_access: a version word, then
// entries of tag (16 bits), permissions (16) and id (32), little-endian.
std::string AclWriter(const std::string& path) {
  constexpr uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08,
                     kMask = 0x10, kWrite = 0x2;
  unsigned char buffer[4 + 8 * 64];
  const ssize_t n =
      lgetxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
  if (n < 4 || LittleEndian(buffer, 4) != 2) return "";
  const size_t entries = (static_cast<size_t>(n) - 4) / 8;
  uint32_t mask = 0;
  for (size_t i = 0; i < entries; ++i) {
    const unsigned char* e = buffer + 4 + 8 * i;
    if (LittleEndian(e, 2) == kMask) mask = LittleEndian(e + 2, 2);
  }
  if (!(mask & kWrite)) return "";
  for (size_t i = 0; i < entries; ++i) {
    const unsigned char* e = buffer + 4 + 8 * i;
    const uint32_t tag = LittleEndian(e, 2);
    if (!(LittleEndian(e + 2, 2) & kWrite)) continue;
    if (tag == kGroupObj) return "";
    if (tag == kUser || tag == kGroup) {
      return (tag == kUser ? "user " : "group ") +
             std::to_string(LittleEndian(e + 4, 4));
    }
  }
  return "";
}

// `subject` names the object ("" for the path walked, named by the
// caller); `path` is where it is.
std::string FaultText(const std::string& subject, Fault fault,
                      const struct stat& st, const std::string& path,
                      const Rule& rule) {
  const std::string is = subject.empty() ? "" : subject + " is ";
  switch (fault) {
    case Fault::kForeignOwner:
      if (!rule.strict) {
        return subject + " belongs to user " + std::to_string(st.st_uid) +
               ", not to user " + std::to_string(rule.uid) +
               " that runs this program";
      }
      return is + "owned by user " + std::to_string(st.st_uid);
    case Fault::kWritableByOthers:
      return is + "writable by others";
    case Fault::kWritableByGroup:
      // The group bits are the mask of an ACL that has one: say whom it
      // lets in when that is not the owning group.
      if (std::string writer = AclWriter(path); !writer.empty()) {
        return is + "writable by " + writer + " through an ACL";
      }
      return is + "writable by its group";
    case Fault::kNone:
      break;
  }
  return "";
}

Status Refuse(std::string reason) {
  return Failure{std::move(reason), FailureCode::kRefused};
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

// `path` ("" for the root) lies strictly above the folder `components`
// ("/", "a", "b"...) names.
bool IsAbove(const std::string& path, const std::vector<std::string>& folder) {
  size_t k = 1;  // components of `folder` matched past the root
  size_t start = 1;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (k >= folder.size() ||
        std::string_view(path).substr(start, end - start) != folder[k]) {
      return false;
    }
    ++k;
    start = end + 1;
  }
  return k < folder.size();
}

// `folder` without ".", ".." and repeated slashes, as components.
std::vector<std::string> LexicalComponents(const std::string& folder) {
  std::vector<std::string> kept;
  for (std::string& part : PathComponents(folder)) {
    if (part == ".") continue;
    if (part == "..") {
      if (kept.size() > 1) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  return kept;
}

// Walks `path` as the kernel does and judges what it meets by `rule`.
Status Walk(const std::string& path, const Rule& rule) {
  if (path.empty()) return Refuse(ErrnoText(ENOENT));
  if (path[0] != '/') return Refuse("not an absolute path");
  auto judged = [&rule](const std::string& resolved) {
    return rule.judged_from.empty() || !IsAbove(resolved, rule.judged_from);
  };
  struct stat st;
  if (judged("")) {
    if (lstat("/", &st) != 0) {
      return Refuse("folder \"/\": " + ErrnoText(errno));
    }
    if (Fault f = OwnershipFault(st, rule); f != Fault::kNone) {
      return Refuse(FaultText("folder \"/\"", f, st, "/", rule));
    }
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
    // The path itself is named by the caller; a file reached through
    // links is named as the link target.
    auto last_subject = [&] {
      return candidate == path ? std::string()
                               : "link target " + QuoteForLog(candidate);
    };
    if (lstat(candidate.c_str(), &st) != 0) {
      // A folder yet to be made: what its maker makes is its maker's.
      if (!rule.strict) {
        resolved = std::move(candidate);
        continue;
      }
      const int e = errno;
      const std::string subject =
          last ? last_subject() : "folder " + QuoteForLog(candidate);
      return Refuse((subject.empty() ? "" : subject + ": ") + ErrnoText(e));
    }
    const bool judge = judged(candidate);
    if (S_ISLNK(st.st_mode)) {
      if (Fault f = judge ? OwnershipFault(st, rule) : Fault::kNone;
          f != Fault::kNone) {
        return Refuse(FaultText("link " + QuoteForLog(candidate), f, st,
                                candidate, rule));
      }
      if (++links > kMaxLinks) return Refuse(ErrnoText(ELOOP));
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      const ssize_t n =
          readlink(candidate.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<size_t>(n) >= target.size()) {
        // Changed under us: only its owner (root or the user) could.
        return Refuse("link " + QuoteForLog(candidate) + ": " +
                      ErrnoText(n < 0 ? errno : EAGAIN));
      }
      target.resize(static_cast<size_t>(n));
      if (target.empty()) return Refuse(ErrnoText(ENOENT));
      if (target[0] == '/') resolved.clear();
      PushComponents(target, &pending);
      continue;
    }
    const bool folder = S_ISDIR(st.st_mode);
    if (folder && last && rule.strict) {
      const std::string subject = last_subject();
      // The kernel's word for a folder is plainer than "not a regular file".
      return Refuse((subject.empty() ? "" : subject + " is ") +
                    ErrnoText(EISDIR));
    }
    if (!folder && !last && rule.strict) {
      return Refuse("folder " + QuoteForLog(candidate) + " is not a folder");
    }
    if (!folder && last && rule.strict && !S_ISREG(st.st_mode)) {
      const std::string subject = last_subject();
      return Refuse((subject.empty() ? "" : subject + " is ") +
                    "not a regular file");
    }
    if (Fault f = judge ? OwnershipFault(st, rule) : Fault::kNone;
        f != Fault::kNone) {
      const std::string subject = folder ? "folder " + QuoteForLog(candidate)
                                  : last && rule.strict
                                      ? last_subject()
                                      : "file " + QuoteForLog(candidate);
      return Refuse(FaultText(subject, f, st, candidate, rule));
    }
    if (last && !folder) return {};
    // Below a file nothing exists: the walk goes on as through a folder
    // yet to be made.
    resolved = std::move(candidate);
  }
  if (!rule.strict) return {};
  // The path ended at the root or at a folder ("/a/..").
  return Refuse(ErrnoText(EISDIR));
}

}  // namespace

Status IsTrustedProgram(const std::string& path, uint32_t uid) {
  Rule rule;
  rule.uid = uid;
  return Walk(path, rule);
}

Status IsTrustedFile(const std::string& path, uint32_t uid,
                     const std::string& home) {
  Rule rule;
  rule.uid = uid;
  if (!home.empty() && home[0] == '/')
    rule.judged_from = LexicalComponents(home);
  return Walk(path, rule);
}

Status IsUsableFolder(const std::string& path, uint32_t uid) {
  Rule rule;
  rule.uid = uid;
  rule.strict = false;
  return Walk(path, rule);
}

}  // namespace sh
