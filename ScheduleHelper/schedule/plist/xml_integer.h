// The text of an XML property list's <integer> element as a number.
#ifndef SCHEDULEHELPER_SCHEDULE_PLIST_XML_INTEGER_H_
#define SCHEDULEHELPER_SCHEDULE_PLIST_XML_INTEGER_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace sh {

// An integer's text as Python's plistlib reads it: decimal, or
// hexadecimal after "0x", a sign before either, white space around.
// False when it is none; `value` nullopt when it does not fit 64 bits.
inline bool ParseXmlInteger(std::string_view text,
                            std::optional<int64_t>* value) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    if (magnitude > (~uint64_t{0} - digit) / base) overflow = true;
    magnitude = magnitude * base + digit;
  }
  const uint64_t limit = uint64_t{1} << 63;  // |INT64_MIN|
  if (overflow || magnitude > (negative ? limit : limit - 1)) {
    *value = std::nullopt;
  } else {
    *value = negative ? static_cast<int64_t>(0 - magnitude)
                      : static_cast<int64_t>(magnitude);
  }
  return true;
}

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_PLIST_XML_INTEGER_H_
