// UTF-16 strings of binary property lists, turned into UTF-8.
#ifndef SCHEDULEHELPER_SCHEDULE_PLIST_UTF16_H_
#define SCHEDULEHELPER_SCHEDULE_PLIST_UTF16_H_

#include <cstdint>
#include <string>

namespace sh {

// Appends `units` big-endian UTF-16 units at `p` to `out` as UTF-8, as
// libplist reads them: pairs become one character, a lead half followed by
// a second lead drops both, a trail half without a lead is dropped, and a
// lead half before a plain character waits for a trail. NUL characters
// stay.
void AppendUtf16AsUtf8(const unsigned char* p, uint64_t units,
                       std::string* out);

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_PLIST_UTF16_H_
