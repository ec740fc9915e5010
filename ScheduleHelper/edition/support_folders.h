// The company and product support folders below Application Support.
#ifndef SCHEDULEHELPER_EDITION_SUPPORT_FOLDERS_H_
#define SCHEDULEHELPER_EDITION_SUPPORT_FOLDERS_H_

#include <string>

#include "edition/edition.h"
#include "platform/result.h"

namespace sh {

class Env;

// Name of the company folder; read anew by every call below. The one
// process-wide setting the helper has.
extern std::string CORVADA_Company_Name;

// Absolute path of the company folder, created when nothing is at the path,
// or why there is none: Application Support cannot be found, or the
// creation failed (then one line "error when creating path %@: %@" is
// logged). Also none, with that line once a minute of the wall clock (once
// a pass), when the folder may not be used by this user (Env::MayUseFolder:
// a folder of another user's on its way): nothing is created or used
// there, even when it exists.
Result<std::string> CompanyApplicationSupportFolder(Env* env);

// The product support folder: company folder / "Corvada CC" / the edition's
// folder name, created when missing (failures are silent). None, and
// nothing created, when there is no company folder or the edition has no
// folder name, so nothing is ever created relative to the working folder.
// The product folder is judged as the company folder is, with the same
// line.
Result<std::string> CorvadaApplicationSupportFolder(
    Env* env, ServerType type = GetServerTypeForCurrentApp());

}  // namespace sh

#endif  // SCHEDULEHELPER_EDITION_SUPPORT_FOLDERS_H_
