// Whether a program may be started on a user's behalf: nobody but that
// user or root can have put it there or can change it.
#ifndef SCHEDULEHELPER_PLATFORM_TRUSTED_PATH_H_
#define SCHEDULEHELPER_PLATFORM_TRUSTED_PATH_H_

#include <cstdint>
#include <string>

namespace sh {

// Whether the program at `path` may be started by user `uid`; when not,
// returns false and stores the reason in `error` (may be null). It must be an
// absolute path to a regular file; the file and every folder from the root down
// to it, along `path` as written and along the path its links resolve to, must
// be owned by root or `uid` and not writable by others. A folder writable by
// others passes only with the sticky bit (as /tmp), since then nobody else can
// rename or remove what its owners put there, and that is checked in turn. The
// reason names the folder or link target that failed; a reason about the
// program itself
// ("writable by others", "No such file or directory") leaves its path to
// the caller.
bool IsTrustedProgram(const std::string& path, uint32_t uid,
                      std::string* error);

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_TRUSTED_PATH_H_
