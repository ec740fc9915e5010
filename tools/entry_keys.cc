#include "entry_keys.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "common.h"
#include "explain.h"
#include "schedule/plist/binary_objects.h"
#include "schedule/plist/utf16.h"

namespace sh::inspect {
namespace {

constexpr char kJobsKey[] = "Jobs";

// The XML walk: each element a frame; a dictionary's frame knows its role
// and the key that waits for its value.
class XmlKeys {
 public:
  std::optional<EntryKeys> Read(std::string_view bytes, const char* encoding) {
    XML_Parser parser = XML_ParserCreate(encoding);
    if (parser == nullptr) return std::nullopt;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &XmlKeys::OnStart, &XmlKeys::OnEnd);
    XML_SetCharacterDataHandler(parser, &XmlKeys::OnText);
    // The helper read the whole file already: it is below its limits and
    // declares no entities, so one call takes it.
    const bool read =
        XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()),
                  XML_TRUE) == XML_STATUS_OK;
    unknown_encoding_ = XML_GetErrorCode(parser) == XML_ERROR_UNKNOWN_ENCODING;
    XML_ParserFree(parser);
    if (!read) return std::nullopt;
    return std::move(keys_);
  }
  bool unknown_encoding() const { return unknown_encoding_; }

 private:
  enum class Role : uint8_t { kNone, kRoot, kJobs, kJob };
  struct Frame {
    bool is_key = false;
    bool is_dict = false;
    Role role = Role::kNone;
    std::string key;  // a dictionary's key waiting for its value
    std::string job;  // kJob: its job key
  };

  static void OnStart(void* data, const XML_Char* name, const XML_Char**) {
    static_cast<XmlKeys*>(data)->Start(name);
  }
  static void OnEnd(void* data, const XML_Char*) {
    static_cast<XmlKeys*>(data)->End();
  }
  static void OnText(void* data, const XML_Char* text, int size) {
    auto* self = static_cast<XmlKeys*>(data);
    if (self->in_key_) self->text_.append(text, static_cast<size_t>(size));
  }

  void Start(std::string_view name) {
    Frame frame;
    if (name == "key") {
      frame.is_key = true;
      in_key_ = true;
      text_.clear();
      stack_.push_back(std::move(frame));
      return;
    }
    frame.is_dict = name == "dict";
    Frame* parent = stack_.empty() ? nullptr : &stack_.back();
    if (frame.is_dict && open_dicts_ == 0 && !root_seen_) {
      root_seen_ = true;
      frame.role = Role::kRoot;
    } else if (parent != nullptr && parent->is_dict) {
      if (parent->role == Role::kRoot && parent->key == kJobsKey) {
        // A `Jobs` met again replaces the one before.
        keys_.jobs.clear();
        if (frame.is_dict) frame.role = Role::kJobs;
      } else if (parent->role == Role::kJobs) {
        keys_.jobs[parent->key].clear();
        if (frame.is_dict) {
          frame.role = Role::kJob;
          frame.job = parent->key;
        }
      }
    }
    open_dicts_ += frame.is_dict;
    stack_.push_back(std::move(frame));
  }

  void End() {
    if (stack_.empty()) return;
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    open_dicts_ -= frame.is_dict;
    if (!frame.is_key) return;
    in_key_ = false;
    if (stack_.empty()) return;
    Frame& parent = stack_.back();
    parent.key = text_;
    if (parent.role == Role::kRoot) keys_.root.push_back(text_);
    if (parent.role == Role::kJob) keys_.jobs[parent.job].push_back(text_);
  }

  EntryKeys keys_;
  std::vector<Frame> stack_;
  int open_dicts_ = 0;
  bool root_seen_ = false;
  bool in_key_ = false;
  bool unknown_encoding_ = false;
  std::string text_;
};

std::optional<EntryKeys> BinaryKeys(std::string_view bytes) {
  using namespace bplist;
  constexpr size_t kTrailer = 32;
  if (bytes.size() < kMagic.size() + kTrailer) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* trailer = data + bytes.size() - kTrailer;
  const int offset_size = trailer[6];
  const int ref_size = trailer[7];
  const uint64_t objects = ReadBigEndian(trailer + 8, 8);
  const uint64_t root_index = ReadBigEndian(trailer + 16, 8);
  const uint64_t table = ReadBigEndian(trailer + 24, 8);
  const uint64_t limit = bytes.size() - kTrailer;
  if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8 ||
      table < kMagic.size() || table > limit ||
      objects > (limit - table) / static_cast<uint64_t>(offset_size)) {
    return std::nullopt;
  }
  auto decode = [&](uint64_t index, Object* object) {
    return index < objects &&
           DecodeObject(data, table, offset_size, ref_size, index, object);
  };
  auto ref = [&](const Object& object, uint64_t i) {
    return ReadBigEndian(data + object.payload + i * ref_size, ref_size);
  };
  auto text = [&](uint64_t index) -> std::optional<std::string> {
    Object object;
    if (!decode(index, &object)) return std::nullopt;
    if (object.type == kAsciiString) {
      return std::string(bytes.substr(object.payload, object.count));
    }
    if (object.type != kUtf16String) return std::nullopt;
    std::string out;
    AppendUtf16AsUtf8(data + object.payload, object.count, &out);
    return out;
  };

  Object root;
  if (!decode(root_index, &root) || root.type != kDictionary) {
    return std::nullopt;
  }
  EntryKeys keys;
  std::optional<uint64_t> jobs;
  for (uint64_t i = 0; i < root.count; ++i) {
    const std::optional<std::string> key = text(ref(root, i));
    if (!key) continue;
    keys.root.push_back(*key);
    if (*key == kJobsKey) jobs = ref(root, root.count + i);  // the last
  }
  Object jobs_table;
  if (!jobs || !decode(*jobs, &jobs_table) || jobs_table.type != kDictionary) {
    return keys;
  }
  for (uint64_t i = 0; i < jobs_table.count; ++i) {
    const std::optional<std::string> job = text(ref(jobs_table, i));
    if (!job) continue;
    std::vector<std::string>& names = keys.jobs[*job];
    names.clear();
    Object entry;
    if (!decode(ref(jobs_table, jobs_table.count + i), &entry) ||
        entry.type != kDictionary) {
      continue;
    }
    for (uint64_t k = 0; k < entry.count; ++k) {
      if (std::optional<std::string> name = text(ref(entry, k))) {
        names.push_back(std::move(*name));
      }
    }
  }
  return keys;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Edits (insert, delete, replace, swap of neighbours) from `a` to `b`.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1,
                                     std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<EntryKeys> ReadEntryKeys(std::string_view bytes) {
  if (bytes.substr(0, bplist::kMagic.size()) == bplist::kMagic) {
    return BinaryKeys(bytes);
  }
  XmlKeys xml;
  std::optional<EntryKeys> keys = xml.Read(bytes, nullptr);
  if (!keys && xml.unknown_encoding()) {
    // An encoding the helper reads and expat alone does not: read as
    // ISO-8859-1, the keys the helper knows are ASCII all the same.
    keys = XmlKeys().Read(bytes, "ISO-8859-1");
  }
  return keys;
}

std::vector<std::string> NearestWords(
    std::string_view word, const std::vector<std::string>& candidates) {
  // Longer words are compared for case only: an edit distance costs the
  // product of the lengths.
  constexpr size_t kLongest = 256;
  const std::string lower = Lower(word);
  std::vector<std::pair<size_t, size_t>> scored;  // (score, index)
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& c = candidates[i];
    if (c == word) continue;
    const std::string other = Lower(c);
    if (other == lower) {
      scored.emplace_back(0, i);
      continue;
    }
    if (word.size() > kLongest || c.size() > kLongest) continue;
    const size_t limit = std::max<size_t>(1, word.size() / 3);
    const size_t apart = lower.size() > other.size()
                             ? lower.size() - other.size()
                             : other.size() - lower.size();
    const size_t distance =
        apart <= limit ? EditDistance(lower, other) : limit + 1;
    if (distance <= limit) {
      scored.emplace_back(distance, i);
    } else if (lower.size() >= 3 && other.find(lower) != std::string::npos) {
      scored.emplace_back(limit + 1, i);
    }
  }

  std::stable_sort(scored.begin(), scored.end());
  std::vector<std::string> nearest;
  for (const auto& [score, index] : scored) {
    // Only the nearest kind: a case slip hides the merely similar.
    if (!nearest.empty() && scored[0].first == 0 && score != 0) break;
    if (nearest.size() == 3) break;
    nearest.push_back(candidates[index]);
  }
  return nearest;
}

namespace {

Finding Warning(const char* code, std::string field, std::string message,
                std::string fix) {
  return {code, Severity::kWarning, std::move(field), std::move(message),
          std::move(fix)};
}

Finding CaseFinding(const std::string& wrong, std::string_view right,
                    std::string field) {
  return Warning(
      "key-case", std::move(field),
      Quoted(wrong) + " is not " + Quoted(right) + " (keys are case-sensitive)",
      "write " + std::string(right));
}

// The names of the keys the helper reads in `scope`.
std::vector<std::string> KeyNames(KeyScope scope) {
  std::vector<std::string> names;
  for (const KeyRow& row : kScheduleKeys) {
    if (row.scope == scope) names.emplace_back(row.name);
  }
  return names;
}

}  // namespace

void JudgeKeys(const std::vector<std::string>& names, KeyScope scope,
               const std::function<bool(ScheduleKey)>& present,
               const std::string& field, std::vector<Finding>* findings) {
  const std::vector<std::string> known = KeyNames(scope);
  std::vector<std::string_view> said;
  for (const std::string& name : names) {
    if (FindKey(scope, name) ||
        std::find(said.begin(), said.end(), name) != said.end()) {
      continue;
    }
    said.push_back(name);
    std::vector<std::string> near = NearestWords(name, known);
    // Only keys the dictionary lacks are suggested: one it holds is not
    // what was meant.
    std::erase_if(near, [&](const std::string& k) {
      return present(*FindKey(scope, k));
    });
    const bool case_only =
        near.size() == 1 && near[0].size() == name.size() &&
        std::equal(name.begin(), name.end(), near[0].begin(),
                   [](char a, char b) {
                     return std::tolower(static_cast<unsigned char>(a)) ==
                            std::tolower(static_cast<unsigned char>(b));
                   });
    if (case_only) {
      // A root key's finding is about that key (`Jobs`, `oci`).
      findings->push_back(CaseFinding(
          name, near[0], scope == KeyScope::kRoot ? near[0] : field));
      continue;
    }
    std::string fix;
    for (const std::string& k : near) fix += (fix.empty() ? "" : " or ") + k;
    findings->push_back(Warning("unknown-key", field,
                                "unknown key " + Quoted(name) +
                                    ": the helper ignores it" +
                                    DidYouMean(near),
                                near.empty() ? "remove it" : "write " + fix));
  }
}

std::string DidYouMean(const std::vector<std::string>& words) {
  if (words.empty()) return "";
  std::string text = "; did you mean ";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += Quoted(words[i]);
  }
  return text + "?";
}

}  // namespace sh::inspect
