// The company and product support folders below Application Support.
#ifndef SCHEDULEHELPER_EDITION_SUPPORT_FOLDERS_H_
#define SCHEDULEHELPER_EDITION_SUPPORT_FOLDERS_H_

#include <string>

#include "edition/edition.h"

namespace sh {

class Env;

// Name of the company folder; read anew by every call below. The one
// process-wide setting the helper has.
extern std::string CORVADA_Company_Name;

// True when this process may create folders below `home`: it belongs to
// the process's effective user, or nothing is there yet. False, with the
// reason in `error` (may be null), when it belongs to another user: folders
// made there would belong to this one (a helper run as root with a user's
// HOME), and that user's programs could not write into them.
bool MayCreateBelowHome(Env* env, const std::string& home, std::string* error);

// Absolute path of the company folder, created when nothing is at the path,
// or "" when Application Support cannot be found or the creation failed
// (then one line "error when creating path %@: %@" is logged). Also "", with
// that line once a minute of the wall clock (once a pass), when Application
// Support lies in a home folder that MayCreateBelowHome refuses: nothing is
// created or used there, even when it exists.
std::string CompanyApplicationSupportFolder(Env* env);

// The product support folder: company folder / "Corvada CC" / the edition's
// folder name, created when missing (failures are silent). Returns "" and
// creates nothing when the company folder is "" or the edition has no folder
// name, so nothing is ever created relative to the working folder.
std::string CorvadaApplicationSupportFolder(
    Env* env, ServerType type = GetServerTypeForCurrentApp());

}  // namespace sh

#endif  // SCHEDULEHELPER_EDITION_SUPPORT_FOLDERS_H_
