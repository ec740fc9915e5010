// The edition this build serves and the names each edition goes by.
#ifndef SCHEDULEHELPER_EDITION_EDITION_H_
#define SCHEDULEHELPER_EDITION_EDITION_H_

#include <cstdint>

namespace sh {

// Code of the database server family an edition serves. Compared only for
// equality; 0 means no edition.
using ServerType = int32_t;

// The build's server type (a compile-time setting, 1 by default).
ServerType GetServerTypeForCurrentApp();

// Each lookup returns a static string, or nullptr for an undefined code
// (0, 7..49, above 50, negative). Callers never free the result.
const char* AppNameByServerType(ServerType type);
const char* AppFolderNameByServerType(ServerType type);
const char* AppIDByServerType(ServerType type);

}  // namespace sh

#endif  // SCHEDULEHELPER_EDITION_EDITION_H_
