// The single-byte encodings an XML schedule may declare beyond those expat
// knows itself: every one that Python's plistlib reads, by every name
// Python knows it by, built from glibc's iconv tables.
#ifndef SCHEDULEHELPER_SCHEDULE_PLIST_XML_ENCODINGS_H_
#define SCHEDULEHELPER_SCHEDULE_PLIST_XML_ENCODINGS_H_

#include <string>
#include <string_view>

namespace sh {

// Python's name of the encoding `declared` names ("KOI8-R", "Windows-1251",
// "latin2" → "koi8_r", "cp1251", "iso8859_2"), found as Python finds a
// codec; "" when plistlib reads no file that declares it.
std::string SingleByteEncodingName(std::string_view declared);

// Fills `map` with the code point of each byte in the encoding `declared`
// names, -1 where a byte is not allowed, as plistlib reads the file. False
// when plistlib reads none by that name, or when iconv lacks its table.
bool SingleByteEncodingMap(std::string_view declared, int map[256]);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_PLIST_XML_ENCODINGS_H_
