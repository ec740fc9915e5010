// The schedule reader against libplist on arbitrary bytes. The reader must
// survive everything; where libplist survives too (see LibplistSurvives), a
// schedule the reader finds must be the one derived from libplist's tree,
// and a file libplist reads must be one the reader reads alike, unless the
// reader is stricter (malformed XML, odd binary objects) or a limit of the
// reader refuses it. XML texts that libplist reads otherwise than XML has
// them read (line ends, encodings) are left to the unit tests.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schedule/schedule_cache.h"
#include "schedule/schedule_reader.h"
#include "testing/schedule_oracle.h"

namespace {

uint64_t BigEndian(const unsigned char* p, int size) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

// Walks a binary list as libplist would build it: each object's size
// expanded at every reference, and whether a reachable string holds NUL.
class ExpandedSize {
 public:
  explicit ExpandedSize(std::string_view bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())),
        size_(bytes.size()) {}

  // True when libplist can be trusted with the file: the trailer is one it
  // refuses, or the tree is small and free of NUL in strings.
  bool Survivable() {
    if (size_ < 40) return true;
    const unsigned char* trailer = data_ + size_ - 32;
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    count_ = BigEndian(trailer + 8, 8);
    const uint64_t root = BigEndian(trailer + 16, 8);
    table_ = BigEndian(trailer + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 ||
        ref_size_ > 8 || table_ < 8 || table_ > size_ - 32 ||
        count_ > (size_ - 32 - table_) / offset_size_) {
      return false;  // libplist's own checks may differ: not compared
    }
    memo_.assign(count_, kUnknown);
    return Expand(root, 0) <= 100000 && !nul_;
  }

 private:
  static constexpr int64_t kUnknown = -1, kOpen = -2;
  static constexpr uint64_t kTooLarge = 1 << 30;

  uint64_t Expand(uint64_t i, int depth) {
    if (depth > 1000) return kTooLarge;
    if (i >= count_) return 0;
    if (memo_[i] == kOpen) return 0;  // a cycle: libplist refuses it
    if (memo_[i] >= 0) return memo_[i];
    memo_[i] = kOpen;
    uint64_t total = 1;
    uint64_t at = BigEndian(data_ + table_ + i * offset_size_, offset_size_);
    if (at < table_) {  // the header counts too, as libplist reads it
      const uint8_t type = data_[at] >> 4;
      uint64_t n = data_[at] & 0x0F;
      ++at;
      bool ok = true;
      if (n == 0x0F && (type == 0x4 || type == 0x5 || type == 0x6 ||
                        type == 0xC || type == 0xA || type == 0xD)) {
        const int width = at < table_ ? 1 << (data_[at] & 0x3) : 0;
        ok = width > 0 && at + 1 + width <= table_;
        if (ok) n = BigEndian(data_ + at + 1, width);
        at += 1 + width;
      }
      const uint64_t room = ok && at <= table_ ? table_ - at : 0;
      if (type == 0x5 && n <= room) {
        nul_ |= memchr(data_ + at, 0, n) != nullptr;
      } else if (type == 0x6 && n <= room / 2) {
        for (uint64_t k = 0; k < n; ++k) {
          nul_ |= data_[at + 2 * k] == 0 && data_[at + 2 * k + 1] == 0;
        }
      } else if ((type == 0xA || type == 0xC || type == 0xD) && ok) {
        const uint64_t refs = type == 0xD ? 2 * n : n;
        if (refs <= room / ref_size_) {
          for (uint64_t r = 0; r < refs && total <= 100000; ++r) {
            total += Expand(BigEndian(data_ + at + r * ref_size_, ref_size_),
                            depth + 1);
          }
        }
      }
    }
    memo_[i] = static_cast<int64_t>(total);
    return total;
  }

  const unsigned char* data_;
  uint64_t size_;
  int offset_size_ = 0, ref_size_ = 0;
  uint64_t count_ = 0, table_ = 0;
  bool nul_ = false;
  std::vector<int64_t> memo_;
};

// libplist 2.2.0 aborts on keys with NUL, cuts strings at NUL, and expands
// a shared object anew at every reference: files that do that are left to
// the reader alone. XML must hold no NUL byte.
bool LibplistSurvives(std::string_view bytes) {
  if (bytes.substr(0, 8) != "bplist00") {
    return bytes.find('\0') == std::string_view::npos;
  }
  return ExpandedSize(bytes).Survivable();
}

// Whether libplist's texts are XML's: libplist keeps carriage returns and
// passes bytes on as they stand, where XML reads line ends as "\n" and
// decodes the declared encoding. Both agree on ASCII texts without a
// carriage return, and on UTF-8.
bool LibplistTextsAreXmls(std::string_view bytes) {
  if (bytes.substr(0, 8) == "bplist00") return true;
  if (bytes.find('\r') != std::string_view::npos) return false;
  bool ascii = true;
  for (unsigned char c : bytes) ascii = ascii && c < 0x80;
  if (ascii) return true;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.substr(0, 5) != "<?xml") return true;
  std::string declaration(bytes.substr(0, bytes.find("?>")));
  for (char& c : declaration) c = static_cast<char>(tolower(c));
  const size_t encoding = declaration.find("encoding");
  if (encoding == std::string::npos) return true;
  const size_t value = declaration.find_first_of("\"'", encoding);
  return value != std::string::npos &&
         declaration.compare(value + 1, 5, "utf-8") == 0 &&
         declaration.size() > value + 6 &&
         declaration[value + 6] == declaration[value];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  sh::ScheduleRead read = sh::ReadSchedule(bytes);
  if (read.schedule.has_value() && read.refused()) abort();
  // Read again through the cache of the last pass's tables: the same bytes
  // must give the same schedule, kept tables or not.
  static sh::ScheduleCache cache;
  for (int pass = 0; pass < 2; ++pass) {
    sh::ScheduleFailure failure;
    std::shared_ptr<const sh::Schedule> again = cache.Read(bytes, &failure);
    if ((again != nullptr) != read.schedule.has_value() ||
        (!again && failure.code != read.code()) ||
        (pass == 1 && cache.reused() != read.schedule.has_value()) ||
        (read.schedule && sh::DescribeSchedule(*again) !=
                              sh::DescribeSchedule(*read.schedule))) {
      fprintf(stderr, "cache pass %d differs from a fresh read\n", pass);
      abort();
    }
  }
  if (!LibplistSurvives(bytes) || !LibplistTextsAreXmls(bytes)) return 0;
  const std::optional<std::string> theirs = sh::DescribeWithLibplist(bytes);
  if (read.schedule) {
    const std::string ours = sh::DescribeSchedule(*read.schedule);
    if (!theirs || ours != *theirs) {
      fprintf(stderr, "reader:\n%s\nlibplist:\n%s\n", ours.c_str(),
              theirs ? theirs->c_str() : "no schedule");
      abort();
    }
    return 0;
  }
  if (!theirs) return 0;
  // libplist reads a dictionary the reader does not: only XML the reader
  // finds malformed or incomplete (libplist reads past junk after a root
  // container, and past its missing end), binary objects it finds damaged
  // (libplist tolerates some odd markers and sizes), or beyond a limit.
  const bool binary = bytes.substr(0, 8) == "bplist00";
  const bool stricter = binary ? read.code() == sh::ScheduleCode::kDamaged
                               : read.code() == sh::ScheduleCode::kNotAPlist;
  if (!stricter && !read.refused()) {
    fprintf(stderr, "reader: no schedule (%s)\nlibplist:\n%s\n",
            read.reason().c_str(), theirs->c_str());
    abort();
  }
  return 0;
}
