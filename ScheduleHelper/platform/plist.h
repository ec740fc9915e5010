// A read-only property list, parsed from XML or binary bytes. Callers see
// only these types; the parser behind them is private to this file's .cc.
#ifndef SCHEDULEHELPER_PLATFORM_PLIST_H_
#define SCHEDULEHELPER_PLATFORM_PLIST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sh {

// A non-owning view of one node. Valid while the Plist it came from lives.
// A default-constructed PlistNode is "absent": every query answers nothing.
class PlistNode {
 public:
  enum class Kind { kAbsent, kDictionary, kArray, kString, kOther };

  PlistNode() = default;

  Kind kind() const;
  bool is_absent() const { return kind() == Kind::kAbsent; }
  bool is_dictionary() const { return kind() == Kind::kDictionary; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_string() const { return kind() == Kind::kString; }

  // The string's bytes, embedded NULs included; nullopt unless a string.
  std::optional<std::string_view> string_value() const;

  // Arrays: number of items and the item at `i` (absent when out of range).
  size_t array_size() const;
  PlistNode array_item(size_t i) const;

  // Dictionaries: the value under `key`, absent when there is none or this
  // is not a dictionary.
  PlistNode Find(std::string_view key) const;
  size_t dictionary_size() const;
  // Visits every key with its value in the dictionary's own order.
  void ForEach(const std::function<void(std::string_view key, PlistNode value)>&
                   visit) const;

 private:
  friend class Plist;
  explicit PlistNode(void* node) : node_(node) {}
  void* node_ = nullptr;
};

// Owns a parsed property list.
class Plist {
 public:
  // Parses `bytes` (XML or binary). Returns nullptr when the bytes are not a
  // property list, are damaged, or exceed the parser's safety limits; `error`
  // then says why.
  static std::unique_ptr<Plist> Parse(std::string_view bytes,
                                      std::string* error = nullptr);
  ~Plist();
  Plist(const Plist&) = delete;
  Plist& operator=(const Plist&) = delete;

  PlistNode root() const { return PlistNode(root_); }

 private:
  explicit Plist(void* root) : root_(root) {}
  void* root_;  // owned
};

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_PLIST_H_
