#include "platform/plist_guard.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sh {
namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kKeyNul = "\xC0\x80";
constexpr size_t kTrailerSize = 32;

void SetError(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
}

// ---------------------------------------------------------------------------
// Binary property lists

enum ObjectType : uint8_t {
  kSimple = 0x0,  // null, false, true, fill
  kInteger = 0x1,
  kReal = 0x2,
  kDate = 0x3,
  kData = 0x4,
  kAsciiString = 0x5,
  kUtf16String = 0x6,
  kUid = 0x8,
  kArray = 0xA,
  kDictionary = 0xD,
};

struct Object {
  uint8_t type = 0;
  uint64_t start = 0;    // offset of the marker byte
  uint64_t payload = 0;  // offset of the first byte after marker and count
  uint64_t count = 0;    // characters, bytes or entries
  uint64_t end = 0;      // one past the last byte
};

uint64_t ReadBigEndian(const unsigned char* p, int size) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | p[i];
  return value;
}

class BinaryReader {
 public:
  explicit BinaryReader(std::string_view bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())),
        size_(bytes.size()) {}

  // Reads and checks the trailer and every offset of the offset table.
  bool ReadTrailer(std::string* error) {
    if (size_ < kBinaryMagic.size() + kTrailerSize) {
      SetError(error, "binary property list too short");
      return false;
    }
    const unsigned char* trailer = data_ + size_ - kTrailerSize;
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    num_objects_ = ReadBigEndian(trailer + 8, 8);
    root_ = ReadBigEndian(trailer + 16, 8);
    table_offset_ = ReadBigEndian(trailer + 24, 8);
    const uint64_t table_limit = size_ - kTrailerSize;
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 ||
        ref_size_ > 8 || num_objects_ == 0 || root_ >= num_objects_ ||
        table_offset_ < kBinaryMagic.size() || table_offset_ > table_limit ||
        num_objects_ > (table_limit - table_offset_) / offset_size_) {
      SetError(error, "binary property list with a bad trailer");
      return false;
    }
    offsets_.resize(num_objects_);
    for (uint64_t i = 0; i < num_objects_; ++i) {
      offsets_[i] =
          ReadBigEndian(data_ + table_offset_ + i * offset_size_, offset_size_);
      if (offsets_[i] < kBinaryMagic.size() || offsets_[i] >= table_offset_) {
        SetError(error, "binary property list with an offset out of bounds");
        return false;
      }
    }
    return true;
  }

  // Decodes the object at index `index`; false when its marker is not one
  // the parser reads or its bytes run past the object area.
  bool ReadObject(uint64_t index, Object* object) const {
    uint64_t at = offsets_[index];
    const uint8_t marker = data_[at];
    object->type = marker >> 4;
    object->start = at;
    const uint8_t low = marker & 0x0F;
    uint64_t width = 0;  // bytes per counted unit
    uint64_t count = 0;
    ++at;
    switch (object->type) {
      case kSimple:
        if (low != 0x0 && low != 0x8 && low != 0x9 && low != 0xF) return false;
        break;
      case kInteger:
        if (low > 4) return false;
        count = uint64_t{1} << low;
        width = 1;
        break;
      case kReal:
        if (low > 3) return false;
        count = uint64_t{1} << low;
        width = 1;
        break;
      case kDate:
        if (low != 3) return false;
        count = 8;
        width = 1;
        break;
      case kUid:
        count = low + 1;
        width = 1;
        break;
      case kData:
      case kAsciiString:
      case kUtf16String:
      case kArray:
      case kDictionary: {
        count = low;
        if (low == 0x0F) {
          // The count follows as an integer object of 1, 2, 4 or 8 bytes.
          if (at >= table_offset_) return false;
          const uint8_t int_marker = data_[at];
          if ((int_marker >> 4) != kInteger || (int_marker & 0x0F) > 3) {
            return false;
          }
          const int int_size = 1 << (int_marker & 0x0F);
          if (table_offset_ - at - 1 < static_cast<uint64_t>(int_size)) {
            return false;
          }
          count = ReadBigEndian(data_ + at + 1, int_size);
          at += 1 + int_size;
        }
        if (object->type == kUtf16String) {
          width = 2;
        } else if (object->type == kArray) {
          width = static_cast<uint64_t>(ref_size_);
        } else if (object->type == kDictionary) {
          width = 2 * static_cast<uint64_t>(ref_size_);
        } else {
          width = 1;
        }
        break;
      }
      default:
        return false;  // sets, UTF-8 strings and unknown markers
    }
    if (at > table_offset_) return false;
    const uint64_t room = table_offset_ - at;
    if (width != 0 && count > room / width) return false;
    object->payload = at;
    object->count = count;
    object->end = at + count * width;
    return true;
  }

  // The `i`th reference of a container (dictionaries: keys, then values).
  uint64_t Ref(const Object& object, uint64_t i) const {
    return ReadBigEndian(data_ + object.payload + i * ref_size_, ref_size_);
  }

  static uint64_t RefCount(const Object& object) {
    if (object.type == kArray) return object.count;
    if (object.type == kDictionary) return 2 * object.count;
    return 0;
  }

  bool HoldsNul(const Object& object) const {
    const unsigned char* p = data_ + object.payload;
    if (object.type == kAsciiString) {
      return memchr(p, 0, object.count) != nullptr;
    }
    if (object.type == kUtf16String) {
      for (uint64_t i = 0; i < object.count; ++i) {
        if (p[2 * i] == 0 && p[2 * i + 1] == 0) return true;
      }
    }
    return false;
  }

  const unsigned char* data() const { return data_; }
  uint64_t num_objects() const { return num_objects_; }
  uint64_t root() const { return root_; }

 private:
  const unsigned char* data_;
  uint64_t size_;
  int offset_size_ = 0;
  int ref_size_ = 0;
  uint64_t num_objects_ = 0;
  uint64_t root_ = 0;
  uint64_t table_offset_ = 0;
  std::vector<uint64_t> offsets_;
};

// What the walk learns about each reachable object.
struct WalkResult {
  std::vector<uint8_t> reachable;
  std::vector<uint8_t> used_as_key;
  std::vector<uint8_t> holds_nul;
  bool any_nul = false;
};

void AppendBigEndian(uint64_t value, int size, std::string* out) {
  for (int i = size - 1; i >= 0; --i) {
    out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// A marker with its count: in the low nibble when it fits, else as a
// following integer object of the smallest size that holds it.
void AppendMarker(uint8_t type, uint64_t count, std::string* out) {
  if (count < 0x0F) {
    out->push_back(static_cast<char>((type << 4) | count));
    return;
  }
  out->push_back(static_cast<char>((type << 4) | 0x0F));
  int size_log = count <= 0xFF         ? 0
                 : count <= 0xFFFF     ? 1
                 : count <= 0xFFFFFFFF ? 2
                                       : 3;
  out->push_back(static_cast<char>((kInteger << 4) | size_log));
  AppendBigEndian(count, 1 << size_log, out);
}

void AppendUtf8(uint32_t code_point, std::string* out) {
  if (code_point == 0) {
    out->append(kKeyNul);
  } else if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The key form of a string that holds NUL: an ASCII-marked object whose
// bytes are the string in UTF-8 with every NUL as C0 80. The parser copies
// such bytes as they are and so hands them on through its C-string keys.
void AppendKeyForm(const BinaryReader& reader, const Object& object,
                   std::string* out) {
  std::string text;
  const unsigned char* p = reader.data() + object.payload;
  if (object.type == kAsciiString) {
    for (uint64_t i = 0; i < object.count; ++i) {
      if (p[i] == 0) {
        text.append(kKeyNul);
      } else {
        text.push_back(static_cast<char>(p[i]));
      }
    }
  } else {
    for (uint64_t i = 0; i < object.count; ++i) {
      uint32_t unit = (p[2 * i] << 8) | p[2 * i + 1];
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < object.count) {
        uint32_t low = (p[2 * i + 2] << 8) | p[2 * i + 3];
        if (low >= 0xDC00 && low <= 0xDFFF) {
          AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &text);
          ++i;
          continue;
        }
      }
      if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;  // lone half
      AppendUtf8(unit, &text);
    }
  }
  AppendMarker(kAsciiString, text.size(), out);
  out->append(text);
}

// The value form of a string that holds NUL: UTF-16, whose length the
// parser keeps whole (it cuts ASCII-marked strings at the first NUL).
void AppendValueForm(const BinaryReader& reader, const Object& object,
                     std::string* out) {
  const unsigned char* p = reader.data() + object.payload;
  if (object.type == kUtf16String) {
    out->append(reinterpret_cast<const char*>(reader.data() + object.start),
                object.end - object.start);
    return;
  }
  AppendMarker(kUtf16String, object.count, out);
  for (uint64_t i = 0; i < object.count; ++i) {
    out->push_back('\0');
    out->push_back(static_cast<char>(p[i]));
  }
}

// Writes an equivalent binary list in which every reachable string that
// holds NUL keeps it through the parser: value uses get the UTF-16 form,
// key uses a separate object in the key form. References become 4 bytes,
// offsets 8.
void RewriteWithVisibleNuls(const BinaryReader& reader, const WalkResult& walk,
                            std::string* out) {
  const uint64_t n = reader.num_objects();
  std::vector<uint64_t> key_copy(n, 0);
  uint64_t total = n;
  for (uint64_t i = 0; i < n; ++i) {
    if (walk.used_as_key[i] && walk.holds_nul[i]) key_copy[i] = total++;
  }
  std::vector<uint64_t> offsets(total, 0);
  out->clear();
  out->append(kBinaryMagic);
  Object object;
  for (uint64_t i = 0; i < n; ++i) {
    offsets[i] = out->size();
    if (!walk.reachable[i]) {
      out->push_back('\x08');  // never parsed; any valid object will do
      continue;
    }
    reader.ReadObject(i, &object);  // checked by the walk
    if (walk.holds_nul[i]) {
      AppendValueForm(reader, object, out);
    } else if (object.type == kArray || object.type == kDictionary) {
      AppendMarker(object.type, object.count, out);
      for (uint64_t r = 0; r < BinaryReader::RefCount(object); ++r) {
        uint64_t ref = reader.Ref(object, r);
        const bool is_key = object.type == kDictionary && r < object.count;
        if (is_key && key_copy[ref] != 0) ref = key_copy[ref];
        AppendBigEndian(ref, 4, out);
      }
    } else {
      out->append(reinterpret_cast<const char*>(reader.data() + object.start),
                  object.end - object.start);
    }
  }
  for (uint64_t i = 0; i < n; ++i) {
    if (key_copy[i] == 0) continue;
    offsets[key_copy[i]] = out->size();
    reader.ReadObject(i, &object);
    AppendKeyForm(reader, object, out);
  }
  const uint64_t table_offset = out->size();
  for (uint64_t offset : offsets) AppendBigEndian(offset, 8, out);
  out->append(6, '\0');  // unused bytes and sort version
  out->push_back(8);     // offset size
  out->push_back(4);     // reference size
  AppendBigEndian(total, 8, out);
  AppendBigEndian(reader.root(), 8, out);
  AppendBigEndian(table_offset, 8, out);
}

// Walks every object reachable from the root once, depth first without
// recursion, and works out for each the nodes the parser would build for
// it (a shared child counted at every reference) and the depth below it.
bool WalkBinary(const BinaryReader& reader, WalkResult* walk,
                std::string* error) {
  const uint64_t n = reader.num_objects();
  enum : uint8_t { kUnseen, kOpen, kDone };
  std::vector<uint8_t> state(n, kUnseen);
  std::vector<uint64_t> nodes(n, 0);
  std::vector<uint32_t> height(n, 0);
  walk->reachable.assign(n, 0);
  walk->used_as_key.assign(n, 0);
  walk->holds_nul.assign(n, 0);

  struct Frame {
    uint64_t index;
    Object object;
    uint64_t next_ref;
  };
  std::vector<Frame> stack;
  // Enters `index`; false when the file must be refused.
  auto enter = [&](uint64_t index) -> bool {
    if (state[index] == kOpen) {
      SetError(error, "binary property list refers to itself");
      return false;
    }
    if (state[index] == kDone) return true;
    if (stack.size() >= static_cast<size_t>(kMaxPlistDepth)) {
      SetError(error, "property list nested too deeply");
      return false;
    }
    Frame frame{index, Object(), 0};
    if (!reader.ReadObject(index, &frame.object)) {
      SetError(error, "binary property list with a damaged object");
      return false;
    }
    state[index] = kOpen;
    walk->reachable[index] = 1;
    if (reader.HoldsNul(frame.object)) {
      walk->holds_nul[index] = 1;
      walk->any_nul = true;
    }
    stack.push_back(frame);
    return true;
  };

  if (!enter(reader.root())) return false;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next_ref < BinaryReader::RefCount(frame.object)) {
      const uint64_t r = frame.next_ref++;
      const uint64_t child = reader.Ref(frame.object, r);
      if (child >= n) {
        SetError(error, "binary property list with a reference out of bounds");
        return false;
      }
      if (frame.object.type == kDictionary && r < frame.object.count) {
        walk->used_as_key[child] = 1;
      }
      if (!enter(child)) return false;
      continue;
    }
    // All children done: add them up, each as often as it is referenced.
    // A child finished on another path may reach deeper than the stack.
    uint64_t total = 1;
    uint32_t below = 0;
    for (uint64_t r = 0; r < BinaryReader::RefCount(frame.object); ++r) {
      const uint64_t child = reader.Ref(frame.object, r);
      total += nodes[child];
      below = std::max(below, height[child]);
      if (total > kMaxPlistNodes) {
        SetError(error, "property list too large when expanded");
        return false;
      }
    }
    if (below + 1 > static_cast<uint32_t>(kMaxPlistDepth)) {
      SetError(error, "property list nested too deeply");
      return false;
    }
    nodes[frame.index] = total;
    height[frame.index] = below + 1;
    state[frame.index] = kDone;
    stack.pop_back();
  }
  return true;
}

std::optional<std::string_view> GuardBinary(std::string_view bytes,
                                            std::string* rewritten,
                                            std::string* error) {
  BinaryReader reader(bytes);
  if (!reader.ReadTrailer(error)) return std::nullopt;
  WalkResult walk;
  if (!WalkBinary(reader, &walk, error)) return std::nullopt;
  if (!walk.any_nul) return bytes;
  RewriteWithVisibleNuls(reader, walk, rewritten);
  return std::string_view(*rewritten);
}

// ---------------------------------------------------------------------------
// XML property lists
//
// A single forward scan that tracks element nesting. It must never see less
// nesting than the parser builds, so where it cannot be sure it errs high:
// "<array", "<dict" and "<plist" count as openings wherever they stand
// (comments and attribute values included), while a closing tag counts only
// in plain markup and only when it closes the innermost open element.

bool IsNameEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' ||
         c == '/';
}

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The container name an opening at `at` ('<' included) names, if any.
std::string_view ContainerOpening(std::string_view text, size_t at) {
  for (std::string_view name : {"array", "dict", "plist"}) {
    if (StartsWithNoCase(text, at + 1, name)) {
      size_t after = at + 1 + name.size();
      if (after < text.size() && IsNameEnd(text[after])) return name;
    }
  }
  return {};
}

class XmlScanner {
 public:
  explicit XmlScanner(std::string_view text) : text_(text) {}

  bool Scan(std::string* error) {
    // XML has no NUL character, and the parser garbles what follows one
    // in text and cuts keys at it: such a file is not a property list.
    if (text_.find('\0') != std::string_view::npos) {
      return Fail(error, "NUL byte in an XML property list");
    }
    size_t i = 0;
    while (i < text_.size()) {
      if (text_[i] != '<') {
        ++i;
        continue;
      }
      if (text_.compare(i, 4, "<!--") == 0) {
        if (!SkipPast(i + 4, "-->", &i, error)) return false;
      } else if (text_.compare(i, 9, "<![CDATA[") == 0) {
        if (!SkipPast(i + 9, "]]>", &i, error)) return false;
      } else if (text_.compare(i, 2, "<?") == 0) {
        if (!SkipPast(i + 2, "?>", &i, error)) return false;
      } else if (text_.compare(i, 2, "<!") == 0) {
        if (!SkipDeclaration(i + 2, &i, error)) return false;
      } else if (text_.compare(i, 2, "</") == 0) {
        size_t name_end = i + 2;
        while (name_end < text_.size() && !IsNameEnd(text_[name_end])) {
          ++name_end;
        }
        std::string_view name = text_.substr(i + 2, name_end - (i + 2));
        if (!open_.empty() && open_.back() == name) open_.pop_back();
        if (!SkipPast(name_end, ">", &i, error)) return false;
      } else {
        if (!OpeningTag(i, &i, error)) return false;
      }
    }
    return true;
  }

 private:
  bool Fail(std::string* error, const char* text) {
    SetError(error, text);
    return false;
  }

  bool Push(std::string_view name, std::string* error) {
    if (open_.size() >= static_cast<size_t>(kMaxPlistDepth)) {
      return Fail(error, "property list nested too deeply");
    }
    open_.emplace_back(name);
    return true;
  }

  // Counts container openings in [from, to).
  bool CheckSkipped(size_t from, size_t to, std::string* error) {
    for (size_t j = from; j < to; ++j) {
      if (text_[j] != '<') continue;
      std::string_view name = ContainerOpening(text_, j);
      if (!name.empty() && !Push(name, error)) return false;
    }
    return true;
  }

  // Moves past the next `terminator` at or after `from` (or to the end).
  bool SkipPast(size_t from, std::string_view terminator, size_t* next,
                std::string* error) {
    size_t end = text_.find(terminator, from);
    size_t stop =
        end == std::string_view::npos ? text_.size() : end + terminator.size();
    if (!CheckSkipped(from, stop, error)) return false;
    *next = stop;
    return true;
  }

  // A "<!" declaration: ends at a '>' outside quotes and brackets.
  bool SkipDeclaration(size_t from, size_t* next, std::string* error) {
    char quote = 0;
    int brackets = 0;
    size_t j = from;
    for (; j < text_.size(); ++j) {
      const char c = text_[j];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        break;
      }
    }
    size_t stop = std::min(j + 1, text_.size());
    if (!CheckSkipped(from, stop, error)) return false;
    *next = stop;
    return true;
  }

  // An opening tag at `at`. Every element that is not plainly empty
  // ("<name/>" with no attribute quotes) counts as open until its close.
  bool OpeningTag(size_t at, size_t* next, std::string* error) {
    if (++elements_ > kMaxPlistNodes) {
      return Fail(error, "property list too large when expanded");
    }
    size_t name_end = at + 1;
    while (name_end < text_.size() && !IsNameEnd(text_[name_end]) &&
           text_[name_end] != '<') {
      ++name_end;
    }
    std::string_view name = text_.substr(at + 1, name_end - (at + 1));
    char quote = 0;
    bool any_quote = false;
    size_t j = name_end;
    for (; j < text_.size(); ++j) {
      const char c = text_[j];
      if (c == '<') {
        std::string_view inner = ContainerOpening(text_, j);
        if (!inner.empty() && !Push(inner, error)) return false;
      }
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
        any_quote = true;
      } else if (c == '>') {
        break;
      }
    }
    size_t before = j;
    while (before > name_end &&
           (text_[before - 1] == ' ' || text_[before - 1] == '\t' ||
            text_[before - 1] == '\r' || text_[before - 1] == '\n')) {
      --before;
    }
    const bool empty = j < text_.size() && !any_quote && before > at + 1 &&
                       text_[before - 1] == '/';
    if (!empty) {
      // Containers by their lowercase name, so that an oddly cased close
      // never pops them: the parser may not take it as a close either.
      std::string_view container = ContainerOpening(text_, at);
      if (!Push(container.empty() ? name : container, error)) return false;
    }
    *next = std::min(j + 1, text_.size());
    return true;
  }

  std::string_view text_;
  std::vector<std::string> open_;
  uint64_t elements_ = 0;
};

}  // namespace

std::optional<std::string_view> GuardPlistBytes(std::string_view bytes,
                                                std::string* rewritten,
                                                std::string* error) {
  if (bytes.size() > kMaxPlistBytes) {
    SetError(error, "property list too large");
    return std::nullopt;
  }
  if (bytes.substr(0, kBinaryMagic.size()) == kBinaryMagic) {
    return GuardBinary(bytes, rewritten, error);
  }
  if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    bytes.remove_prefix(kUtf8Bom.size());
  }
  XmlScanner scanner(bytes);
  if (!scanner.Scan(error)) return std::nullopt;
  return bytes;
}

std::string_view RestoreKeyNuls(std::string_view key, std::string* storage) {
  size_t at = key.find(kKeyNul);
  if (at == std::string_view::npos) return key;
  storage->clear();
  while (at != std::string_view::npos) {
    storage->append(key.substr(0, at));
    storage->push_back('\0');
    key.remove_prefix(at + kKeyNul.size());
    at = key.find(kKeyNul);
  }
  storage->append(key);
  return *storage;
}

}  // namespace sh
