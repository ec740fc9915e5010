// Writes property lists with Python's plistlib, so that tests read files
// made by a writer that is not ours.
#ifndef SCHEDULEHELPER_TESTING_PLIST_WRITER_H_
#define SCHEDULEHELPER_TESTING_PLIST_WRITER_H_

#include <string>

namespace sh {

enum class PlistFormat { kXml, kBinary };

// Evaluates `python_value` (a Python expression, e.g. "{'Jobs': {}}") and
// writes it to `path` with mode 0600; a failure is a KitFailure.
void WritePlistWithPython(const std::string& path,
                          const std::string& python_value, PlistFormat format);

// An XML property list whose root is `root_value` (an element's text).
std::string XmlPlist(const std::string& root_value);

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_PLIST_WRITER_H_
