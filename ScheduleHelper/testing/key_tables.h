// Key tables for tests of the readers, and how the plist generators take
// them.
#ifndef SCHEDULEHELPER_TESTING_KEY_TABLES_H_
#define SCHEDULEHELPER_TESTING_KEY_TABLES_H_

#include <string>

#include "schedule/schedule.h"

namespace sh {

// The plain job keys of `keys` as make_plists.py takes them:
// "name:shape,...".
std::string PlainKeysArgument(const KeyTable& keys);

// A table with one plain job key of every shape (named after it: "text",
// "texts", "number", "flag", "names"), "number" holding to a rule of its
// own (at most 99), for tests of the readers.
const KeyTable& EveryShapeKeys();

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_KEY_TABLES_H_
