#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sh {
namespace {

struct AppendCase {
  const char* path;
  const char* component;
  const char* expected;
};

TEST(PathTest, AppendPathComponent) {
  const AppendCase cases[] = {
      {"/a", "b", "/a/b"},
      {"/a/", "b", "/a/b"},
      {"/a//", "b", "/a/b"},
      {"/a", "/b", "/a/b"},
      {"/a/", "//b", "/a/b"},
      {"/", "b", "/b"},
      {"//", "b", "/b"},
      {"", "b", "b"},
      {"a", "b", "a/b"},
      {"/a", "b/c", "/a/b/c"},
      {"/a", "b/", "/a/b"},
      {"/a", "", "/a"},
      {"/a/", "", "/a"},
      {"/", "", "/"},
      {"", "", ""},
      {"/a", "..", "/a/.."},
      {"/a b", "c d", "/a b/c d"},
  };
  for (const AppendCase& c : cases) {
    EXPECT_EQ(AppendPathComponent(c.path, c.component), c.expected)
        << "path=\"" << c.path << "\" component=\"" << c.component << "\"";
  }
}

struct ComponentsCase {
  const char* path;
  std::vector<std::string> components;
  const char* rebuilt;
};

TEST(PathTest, ComponentsAndBack) {
  const ComponentsCase cases[] = {
      {"/a/b/", {"/", "a", "b"}, "/a/b"},
      {"/a/b", {"/", "a", "b"}, "/a/b"},
      {"a//b", {"a", "b"}, "a/b"},
      {"", {}, ""},
      {"/", {"/"}, "/"},
      {"//", {"/"}, "/"},
      {"a", {"a"}, "a"},
      {"a/", {"a"}, "a"},
      {"/a/../b", {"/", "a", "..", "b"}, "/a/../b"},
      {"./x", {".", "x"}, "./x"},
      {"/Host.app/Contents",
       {"/", "Host.app", "Contents"},
       "/Host.app/Contents"},
  };
  for (const ComponentsCase& c : cases) {
    EXPECT_EQ(PathComponents(c.path), c.components)
        << "path=\"" << c.path << "\"";
    EXPECT_EQ(PathWithComponents(c.components), c.rebuilt)
        << "path=\"" << c.path << "\"";
  }
}

struct TildeCase {
  const char* path;
  const char* home;
  const char* expected;
};

TEST(PathTest, ExpandTilde) {
  const TildeCase cases[] = {
      {"~", "/home/u", "/home/u"},
      {"~/", "/home/u", "/home/u"},
      {"~/x", "/home/u", "/home/u/x"},
      {"~/x/y", "/home/u/", "/home/u/x/y"},
      {"~/../x", "/home/u", "/home/u/../x"},
      {"~user/x", "/home/u", "~user/x"},
      {"~user", "/home/u", "~user"},
      {"/abs/~/x", "/home/u", "/abs/~/x"},
      {"x/~", "/home/u", "x/~"},
      {"", "/home/u", ""},
      {"/a/../b", "/home/u", "/a/../b"},
      {"~/x", "", "~/x"},
      {"~", "", "~"},
  };
  for (const TildeCase& c : cases) {
    EXPECT_EQ(ExpandTilde(c.path, c.home), c.expected)
        << "path=\"" << c.path << "\" home=\"" << c.home << "\"";
  }
}

}  // namespace
}  // namespace sh
