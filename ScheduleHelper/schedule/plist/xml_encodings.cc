#include "schedule/plist/xml_encodings.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "schedule/plist/xml_encoding_table.h"

namespace sh {
namespace {

// The name as Python's codec lookup normalises it: lower case, each run of
// other characters than letters, digits and '.' one '_', none at the ends.
std::string Normalized(std::string_view name) {
  std::string out;
  bool punctuation = false;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool ascii_alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') ||
                             (u >= 'A' && u <= 'Z');
    // Python keeps letters and digits beyond ASCII out of the name, but
    // they end a run of punctuation all the same: a UTF-8 byte here is
    // part of one.
    if (ascii_alnum || c == '.' || u >= 0x80) {
      if (punctuation && !out.empty()) out += '_';
      punctuation = false;
      if (u < 0x80) out += static_cast<char>(u >= 'A' && u <= 'Z' ? u + 32 : u);
    } else {
      punctuation = true;
    }
  }
  return out;
}

const EncodingRow* FindRow(std::string_view name) {
  const EncodingRow* end = std::end(kEncodingRows);
  const EncodingRow* row = std::lower_bound(
      std::begin(kEncodingRows), end, name,
      [](const EncodingRow& r, std::string_view n) { return r.name < n; });
  return row != end && row->name == name ? row : nullptr;
}

const char* FindAlias(std::string_view alias) {
  const EncodingAlias* end = std::end(kEncodingAliases);
  const EncodingAlias* found = std::lower_bound(
      std::begin(kEncodingAliases), end, alias,
      [](const EncodingAlias& a, std::string_view n) { return a.alias < n; });
  return found != end && found->alias == alias ? found->name : nullptr;
}

const EncodingRow* RowFor(std::string_view declared) {
  const std::string normalized = Normalized(declared);
  std::string dotless = normalized;
  std::replace(dotless.begin(), dotless.end(), '.', '_');
  const char* aliased = FindAlias(normalized);
  if (aliased == nullptr) aliased = FindAlias(dotless);
  // The alias's codec first, then a codec of the name itself; a name with
  // a dot names none.
  for (const char* candidate : {aliased, normalized.c_str()}) {
    if (candidate == nullptr || strchr(candidate, '.') != nullptr) continue;
    if (const EncodingRow* row = FindRow(candidate)) return row;
  }
  return nullptr;
}

}  // namespace

std::string SingleByteEncodingName(std::string_view declared) {
  const EncodingRow* row = RowFor(declared);
  return row != nullptr ? row->name : "";
}

bool SingleByteEncodingMap(std::string_view declared, int map[256]) {
  const EncodingRow* row = RowFor(declared);
  if (row == nullptr) return false;
  iconv_t cd = iconv_open("UTF-32LE", row->iconv);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Each byte alone, then a flush: a table that holds a character back
  // for a combining mark (CP1255, CP1258) gives it up then.
  for (int byte = 0; byte < 256; ++byte) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(byte);
    unsigned char out[16];
    char* in_at = &in;
    size_t in_left = 1;
    char* out_at = reinterpret_cast<char*>(out);
    size_t out_left = sizeof(out);
    size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
    if (done != static_cast<size_t>(-1)) {
      done = iconv(cd, nullptr, nullptr, &out_at, &out_left);
    }
    if (done == static_cast<size_t>(-1) || sizeof(out) - out_left != 4) {
      map[byte] = -1;
      continue;
    }
    map[byte] = out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24;
  }
  iconv_close(cd);
  for (int i = 0; i < row->patch_count; ++i) {
    map[row->patches[i].byte] = row->patches[i].code;
  }
  return true;
}

}  // namespace sh
