// Write granted through a POSIX ACL, set without setfacl: the kernel's
// own format of system.posix_acl_access.
#ifndef SCHEDULEHELPER_TESTING_ACL_H_
#define SCHEDULEHELPER_TESTING_ACL_H_

#include <cstdint>
#include <string>

namespace sh {

// Gives `path` the ACL user::rwx user:<uid>:rwx group::r-x mask::rwx
// other::r-x. False with the system's reason when the file system has no
// ACLs (the caller skips then).
bool GrantWriteThroughAcl(const std::string& path, uint32_t uid,
                          std::string* error);

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_ACL_H_
