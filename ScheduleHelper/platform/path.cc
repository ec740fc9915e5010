#include "platform/path.h"

#include <string>
#include <vector>

namespace sh {
namespace {

// Drops trailing slashes but keeps a lone root "/".
std::string WithoutTrailingSlashes(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

}  // namespace

std::string AppendPathComponent(const std::string& path,
                                const std::string& component) {
  size_t start = 0;
  while (start < component.size() && component[start] == '/') ++start;
  std::string tail = WithoutTrailingSlashes(component.substr(start));
  if (tail == "/") tail.clear();  // only slashes
  std::string head = WithoutTrailingSlashes(path);
  if (head.empty()) return tail;
  if (tail.empty()) return head;
  if (head == "/") return head + tail;
  return head + "/" + tail;
}

std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> components;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    components.push_back("/");
    i = 1;
  }
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    if (slash > i) components.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return components;
}

std::string PathWithComponents(const std::vector<std::string>& components) {
  std::string path;
  for (const std::string& component : components) {
    if (path.empty() && component == "/") {
      path.push_back('/');
    } else {
      path = AppendPathComponent(path, component);
    }
  }
  return path;
}

std::string ExpandTilde(const std::string& path, const std::string& home) {
  // Without a home there is nothing to put in; leave the text alone rather
  // than turn "~/x" into a path relative to the working folder.
  if (home.empty()) return path;
  if (path == "~") return WithoutTrailingSlashes(home);
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
    return AppendPathComponent(home, path.substr(2));
  }
  return path;
}

}  // namespace sh
