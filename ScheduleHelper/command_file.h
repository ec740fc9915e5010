// Hands a command text to the host: one numbered "N.cmd" file in the job
// folder of the edition's shared group container.
#ifndef SCHEDULEHELPER_COMMAND_FILE_H_
#define SCHEDULEHELPER_COMMAND_FILE_H_

#include <string>
#include <string_view>

#include "edition/edition.h"
#include "platform/result.h"

namespace sh {

class Env;

// The first words of the one log line a failed write leaves.
inline constexpr char kWriteErrorPrefix[] = "error in writing file: ";

// The job folder for `type`, always inside the process's home folder ("~"
// below). When the home is a sandbox container's data folder,
// "<home>/Library/Containers/<id>/Data", it is "~/../../../Group Containers/
// Q5ZK8WT3NX.<application id>.scheduleGroup/job", the ".." steps kept for
// the kernel to resolve to "<home>/Library"; for any other home it is that
// same folder of its own Library, "~/Library/Group Containers/Q5ZK8WT3NX.
// <application id>.scheduleGroup/job". Fails, with the reason a write would
// log, when the type has no application identifier or the process has no home
// folder.
Result<std::string> CommandFolderPath(Env* env, ServerType type);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). The empty string is well-formed.
bool IsValidUtf8(std::string_view bytes);

// Writes `text` into the job folder of `type` under the lowest number from 1
// at which nothing (not even a dangling link) exists, creating the folder and
// every missing folder above it. The folder is read once for the numbers
// taken. The file holds exactly the bytes of `text` and its name appears
// only once all of them are written, so a reader never finds it short; the
// name never replaces anything, and when another writer takes the number
// first, the next free number is used. Returns true and stores the file's path
// in `written_path` (may be null) on success, with nothing logged. On failure
// nothing is left behind, exactly one line "error in writing file: <reason>"
// goes to env->Log (paths in it with the ".." steps resolved), and false is
// returned: when `type` has no application identifier, `text` is not valid
// UTF-8, there is no home folder, a folder on the way belongs to another
// user (see Env::MayUseFolder), the folder cannot be created or the file
// cannot be written. The folders it makes and the file are the user's alone
// (0700 and 0600), whatever the umask. Safe to call from several threads
// and processes at once.
bool WriteCommandFile(Env* env, ServerType type, std::string_view text,
                      std::string* written_path);

}  // namespace sh

#endif  // SCHEDULEHELPER_COMMAND_FILE_H_
