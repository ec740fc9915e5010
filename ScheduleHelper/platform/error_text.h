// The system's words for an errno value, for reasons the platform layer
// hands back as text.
#ifndef SCHEDULEHELPER_PLATFORM_ERROR_TEXT_H_
#define SCHEDULEHELPER_PLATFORM_ERROR_TEXT_H_

#include <cstring>
#include <string>

namespace sh {

inline std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling buffer.
  return strerror_r(error, buffer, sizeof(buffer));
}

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_ERROR_TEXT_H_
