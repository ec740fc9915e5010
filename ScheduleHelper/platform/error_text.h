// The system's words for an errno value, for reasons the platform layer
// hands back as text, and the one way a reason reaches an optional
// `error`.
#ifndef SCHEDULEHELPER_PLATFORM_ERROR_TEXT_H_
#define SCHEDULEHELPER_PLATFORM_ERROR_TEXT_H_

#include <cstring>
#include <string>
#include <utility>

namespace sh {

inline std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling buffer.
  return strerror_r(error, buffer, sizeof(buffer));
}

// Stores `text` in `*error` when the caller asked for a reason.
inline void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_ERROR_TEXT_H_
