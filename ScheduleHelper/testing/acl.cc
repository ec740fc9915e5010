#include "testing/acl.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace sh {

bool GrantWriteThroughAcl(const std::string& path, uint32_t uid,
                          std::string* error) {
  // A version word, then entries of tag, permissions and id, little-endian.
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  struct {
    uint32_t version = 2;
    Entry entries[5] = {{0x01, 7, ~0u},
                        {0x02, 7, 0},
                        {0x04, 5, ~0u},
                        {0x10, 7, ~0u},
                        {0x20, 5, ~0u}};
  } acl;
  acl.entries[1].id = uid;
  if (setxattr(path.c_str(), "system.posix_acl_access", &acl, sizeof(acl), 0) ==
      0) {
    return true;
  }
  if (error != nullptr) *error = strerror(errno);
  return false;
}

}  // namespace sh
