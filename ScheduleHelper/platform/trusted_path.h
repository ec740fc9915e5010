// Whether a program may be started on a user's behalf: nobody but that
// user or root can have put it there or can change it.
#ifndef SCHEDULEHELPER_PLATFORM_TRUSTED_PATH_H_
#define SCHEDULEHELPER_PLATFORM_TRUSTED_PATH_H_

#include <cstdint>
#include <string>

namespace sh {

// Whether the program at `path` may be started by user `uid`; when not,
// returns false and stores the reason in `error` (may be null). It must be an
// absolute path to a regular file. The path is walked as the kernel walks it,
// link by link, and everything met on the way must be owned by root or `uid`:
// the root folder, every folder, every symlink (as written and inside link
// targets) and the file. Folders and the file must not be writable by their
// group or by others (an ACL granting write shows in the group bits). A
// folder with the sticky bit (as /tmp) may be writable by others, since
// then nobody else can rename or remove what its owners put there; the
// entries below it are checked in turn. The reason names the folder, link
// or link target that failed; a reason about the program itself ("writable
// by others", "No such file or directory") leaves its path to the caller.
// The reason's text is built only on a refusal.
bool IsTrustedProgram(const std::string& path, uint32_t uid,
                      std::string* error);

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_TRUSTED_PATH_H_
