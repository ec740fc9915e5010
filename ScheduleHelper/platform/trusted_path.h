// Whether a path may be trusted on a user's behalf: nobody but that user or
// root can have put there what it leads to, or can change it.
#ifndef SCHEDULEHELPER_PLATFORM_TRUSTED_PATH_H_
#define SCHEDULEHELPER_PLATFORM_TRUSTED_PATH_H_

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace sh {

// Whether the program at `path` may be started by user `uid`; when not,
// fails (kRefused) with the reason. It must be an
// absolute path to a regular file. The path is walked as the kernel walks it,
// link by link, and everything met on the way must be owned by root or `uid`:
// the root folder, every folder, every symlink (as written and inside link
// targets) and the file. Folders and the file must not be writable by their
// group or by others; write granted by an ACL counts (the group bits are the
// ACL's mask), and the reason then names the user or group the ACL grants
// it to. A folder with the sticky bit (as /tmp) may be writable by others,
// since then nobody else can rename or remove what its owners put there; the
// entries below it are checked in turn. The reason names the folder, link
// or link target that failed; a reason about the program itself ("writable
// by others", "No such file or directory") leaves its path to the caller.
// The reason's text is built only on a refusal.
Status IsTrustedProgram(const std::string& path, uint32_t uid);

// The same rule for a file that says what runs as user `uid` (its
// schedule), except that the folders the walk crosses on the way down to
// `home`, above it, are not judged: they are the system's, as for cron's
// crontabs or OpenSSH's authorized_keys. Everything from `home` down is.
// A file that does not lie below `home` is judged from the root folder.
Status IsTrustedFile(const std::string& path, uint32_t uid,
                     const std::string& home);

// Whether user `uid` may create and use files at or below the folder
// `path`: every component of the path that exists, walked as the kernel
// walks it (links followed, ".." taken after them), belongs to `uid` or
// root. What does not exist yet would be made by `uid`. When not, fails
// (kRefused) with "folder \"<path>\" belongs to user N, not to user <uid>
// that runs this program" (or "link ...").
Status IsUsableFolder(const std::string& path, uint32_t uid);

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_TRUSTED_PATH_H_
