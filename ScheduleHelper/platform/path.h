// Path text helpers in the manner of the host platform's string paths.
#ifndef SCHEDULEHELPER_PLATFORM_PATH_H_
#define SCHEDULEHELPER_PLATFORM_PATH_H_

#include <string>
#include <vector>

namespace sh {

// Joins `component` onto `path` with exactly one "/" between them. An empty
// `path` gives `component` itself (a relative path).
std::string AppendPathComponent(const std::string& path,
                                const std::string& component);

// "/a/b/" -> {"/", "a", "b"}; "a//b" -> {"a", "b"}; "" -> {}.
std::vector<std::string> PathComponents(const std::string& path);

// Inverse of PathComponents: {"/", "a", "b"} -> "/a/b".
std::string PathWithComponents(const std::vector<std::string>& components);

// Replaces a leading "~" (alone or followed by "/") with `home`. Other
// text, including "~user", is returned unchanged. ".." stays as it is.
std::string ExpandTilde(const std::string& path, const std::string& home);

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_PATH_H_
