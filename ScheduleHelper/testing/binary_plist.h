// Binary property lists built byte by byte, for tests that need files no
// well-behaved writer makes: damaged tables, loops, shared references.
#ifndef SCHEDULEHELPER_TESTING_BINARY_PLIST_H_
#define SCHEDULEHELPER_TESTING_BINARY_PLIST_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sh {

// A hand-made binary property list: objects in order, refs of `ref_size`
// bytes, offsets of 8 bytes.
class BinaryPlist {
 public:
  explicit BinaryPlist(int ref_size = 2) : ref_size_(ref_size) {}

  uint64_t Add(std::string object) {
    objects_.push_back(std::move(object));
    return objects_.size() - 1;
  }
  static std::string Marker(int type, uint64_t count) {
    std::string out;
    if (count < 15) {
      out.push_back(static_cast<char>((type << 4) | count));
    } else {
      out.push_back(static_cast<char>((type << 4) | 0xF));
      out.push_back('\x13');
      for (int i = 7; i >= 0; --i)
        out.push_back(static_cast<char>(count >> (8 * i)));
    }
    return out;
  }
  uint64_t Ascii(const std::string& text) {
    return Add(Marker(5, text.size()) + text);
  }
  uint64_t Utf16(const std::u16string& text) {
    std::string out = Marker(6, text.size());
    for (char16_t c : text) {
      out.push_back(static_cast<char>(c >> 8));
      out.push_back(static_cast<char>(c & 0xFF));
    }
    return Add(out);
  }
  std::string Refs(const std::vector<uint64_t>& refs) const {
    std::string out;
    for (uint64_t r : refs)
      for (int i = ref_size_ - 1; i >= 0; --i)
        out.push_back(static_cast<char>(r >> (8 * i)));
    return out;
  }
  uint64_t Array(const std::vector<uint64_t>& items) {
    return Add(Marker(0xA, items.size()) + Refs(items));
  }
  uint64_t Dict(const std::vector<uint64_t>& keys,
                const std::vector<uint64_t>& values) {
    return Add(Marker(0xD, keys.size()) + Refs(keys) + Refs(values));
  }
  // Reserves an index whose bytes are set later (for forward references).
  uint64_t Reserve() { return Add(""); }
  void Set(uint64_t index, std::string object) {
    objects_[index] = std::move(object);
  }

  std::string Build(uint64_t root) const {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const std::string& o : objects_) {
      offsets.push_back(out.size());
      out += o;
    }
    uint64_t table = out.size();
    for (uint64_t o : offsets) Append(o, 8, &out);
    out.append(6, '\0');
    out.push_back(8);
    out.push_back(static_cast<char>(ref_size_));
    Append(objects_.size(), 8, &out);
    Append(root, 8, &out);
    Append(table, 8, &out);
    return out;
  }

 private:
  static void Append(uint64_t v, int size, std::string* out) {
    for (int i = size - 1; i >= 0; --i)
      out->push_back(static_cast<char>(v >> (8 * i)));
  }
  int ref_size_;
  std::vector<std::string> objects_;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_BINARY_PLIST_H_
