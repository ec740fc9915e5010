#include "platform/plist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/plist_guard.h"

namespace sh {
namespace {

plist_t AsNode(void* node) { return static_cast<plist_t>(node); }

}  // namespace

PlistNode::Kind PlistNode::kind() const {
  if (node_ == nullptr) return Kind::kAbsent;
  switch (plist_get_node_type(AsNode(node_))) {
    case PLIST_DICT:
      return Kind::kDictionary;
    case PLIST_ARRAY:
      return Kind::kArray;
    case PLIST_STRING:
      return Kind::kString;
    default:
      return Kind::kOther;
  }
}

std::optional<std::string_view> PlistNode::string_value() const {
  if (kind() != Kind::kString) return std::nullopt;
  uint64_t length = 0;
  const char* bytes = plist_get_string_ptr(AsNode(node_), &length);
  if (bytes == nullptr) return std::string_view();
  return std::string_view(bytes, length);
}

size_t PlistNode::array_size() const {
  if (kind() != Kind::kArray) return 0;
  return plist_array_get_size(AsNode(node_));
}

PlistNode PlistNode::array_item(size_t i) const {
  if (i >= array_size()) return PlistNode();
  return PlistNode(
      plist_array_get_item(AsNode(node_), static_cast<uint32_t>(i)));
}

PlistNode PlistNode::Find(std::string_view key) const {
  if (kind() != Kind::kDictionary) return PlistNode();
  if (key.find('\0') == std::string_view::npos) {
    std::string c_key(key);
    return PlistNode(plist_dict_get_item(AsNode(node_), c_key.c_str()));
  }
  // A key with a NUL byte cannot be looked up by C string; compare by walk.
  PlistNode found;
  ForEach([&](std::string_view k, PlistNode value) {
    if (found.is_absent() && k == key) found = value;
  });
  return found;
}

size_t PlistNode::dictionary_size() const {
  if (kind() != Kind::kDictionary) return 0;
  return plist_dict_get_size(AsNode(node_));
}

void PlistNode::ForEach(
    const std::function<void(std::string_view key, PlistNode value)>& visit)
    const {
  if (kind() != Kind::kDictionary) return;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(AsNode(node_), &iter);
  if (iter == nullptr) return;
  while (true) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(AsNode(node_), iter, &key, &value);
    if (value == nullptr) {
      free(key);
      break;
    }
    std::string restored;
    std::string_view key_view = RestoreKeyNuls(
        key ? std::string_view(key) : std::string_view(), &restored);
    visit(key_view, PlistNode(value));
    free(key);
  }
  free(iter);
}

std::unique_ptr<Plist> Plist::Parse(std::string_view bytes,
                                    std::string* error) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    if (error) *error = "too large";
    return nullptr;
  }
  // The XML reader accepts a document whose end is missing; a file caught
  // half-written must not count as a schedule.
  constexpr std::string_view kBinaryMagic = "bplist00";
  if (bytes.substr(0, kBinaryMagic.size()) != kBinaryMagic &&
      bytes.find("</plist>") == std::string_view::npos) {
    if (error) *error = "not a complete property list";
    return nullptr;
  }
  // The parser does not survive every input; only checked bytes reach it.
  std::string rewritten;
  std::string guard_error;
  std::optional<std::string_view> input =
      GuardPlistBytes(bytes, &rewritten, &guard_error);
  if (!input) {
    if (error) *error = guard_error;
    return nullptr;
  }
  plist_t root = nullptr;
  plist_from_memory(input->data(), static_cast<uint32_t>(input->size()), &root);
  if (root == nullptr) {
    if (error) *error = "not a property list";
    return nullptr;
  }
  return std::unique_ptr<Plist>(new Plist(root));
}

Plist::~Plist() { plist_free(AsNode(root_)); }

}  // namespace sh
