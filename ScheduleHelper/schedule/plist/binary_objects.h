// The objects of a binary property list ("bplist00"): the marker of each,
// its payload and count, found through the offset table.
#ifndef SCHEDULEHELPER_SCHEDULE_PLIST_BINARY_OBJECTS_H_
#define SCHEDULEHELPER_SCHEDULE_PLIST_BINARY_OBJECTS_H_

#include <cstdint>
#include <cstring>
#include <string_view>

namespace sh::bplist {

inline constexpr std::string_view kMagic = "bplist00";

enum ObjectType : uint8_t {
  kSimple = 0x0,
  kInteger = 0x1,
  kReal = 0x2,
  kDate = 0x3,
  kData = 0x4,
  kAsciiString = 0x5,
  kUtf16String = 0x6,
  kUid = 0x8,
  kArray = 0xA,
  kSet = 0xC,  // read as an array, as libplist reads it
  kDictionary = 0xD,
};

struct Object {
  uint8_t type = 0;
  uint64_t payload = 0;  // first byte after marker and count
  uint64_t count = 0;    // characters, bytes or entries
};

inline __attribute__((always_inline)) uint64_t ReadBigEndian(
    const unsigned char* p, int size) {
  // References and offsets are read for every object: the usual widths
  // without a loop.
  switch (size) {
    case 1:
      return p[0];
    case 2:
      return (uint64_t{p[0]} << 8) | p[1];
    case 3:  // offsets in files of 64 KiB to 16 MiB
      return (uint64_t{p[0]} << 16) | (uint64_t{p[1]} << 8) | p[2];
    case 4: {
      uint32_t value;
      memcpy(&value, p, sizeof value);
      return __builtin_bswap32(value);
    }
    default:
      break;
  }
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | p[i];
  return value;
}

// Decodes object `index` of a binary file whose offset table (of
// `offset_size` entries, holding at least `index + 1` of them) starts at
// `table_offset`; false when its offset, marker or length does not fit the
// bytes before the table.
inline __attribute__((always_inline)) bool DecodeObject(
    const unsigned char* data, uint64_t table_offset, int offset_size,
    int ref_size, uint64_t index, Object* object) {
  uint64_t at =
      ReadBigEndian(data + table_offset + index * offset_size, offset_size);
  // As libplist reads them, offsets may point into the header.
  if (at >= table_offset) return false;
  const uint8_t marker = data[at++];
  object->type = marker >> 4;
  const uint8_t low = marker & 0x0F;
  uint64_t width = 1;
  uint64_t count = 0;
  switch (object->type) {
    case kSimple:
      if (low != 0x8 && low != 0x9) return false;  // only false, true
      break;
    case kInteger:
      if (low > 4) return false;
      count = uint64_t{1} << low;
      break;
    case kReal:
      if (low != 2 && low != 3) return false;  // 4 or 8 bytes
      count = uint64_t{1} << low;
      break;
    case kDate:
      if (low != 3) return false;
      count = 8;
      break;
    case kUid:
      if (low > 3) return false;  // 1 to 4 bytes
      count = low + 1;
      break;
    case kSet:
      object->type = kArray;
      [[fallthrough]];
    case kData:
    case kAsciiString:
    case kUtf16String:
    case kArray:
    case kDictionary:
      count = low;
      if (low == 0x0F) {
        // The count follows as an integer of 1, 2, 4 or 8 bytes.
        if (at >= table_offset) return false;
        const uint8_t int_marker = data[at];
        if ((int_marker >> 4) != kInteger || (int_marker & 0x0F) > 3) {
          return false;
        }
        const int int_size = 1 << (int_marker & 0x0F);
        if (table_offset - at - 1 < static_cast<uint64_t>(int_size)) {
          return false;
        }
        count = ReadBigEndian(data + at + 1, int_size);
        at += 1 + int_size;
      }
      if (object->type == kUtf16String) {
        width = 2;
      } else if (object->type == kArray) {
        width = ref_size;
      } else if (object->type == kDictionary) {
        width = 2 * static_cast<uint64_t>(ref_size);
      }
      break;
    default:
      return false;  // ordered sets, UTF-8 strings, unknown markers
  }
  if (at > table_offset) return false;
  if (count > (table_offset - at) / width) return false;
  object->payload = at;
  object->count = count;
  return true;
}

}  // namespace sh::bplist

#endif  // SCHEDULEHELPER_SCHEDULE_PLIST_BINARY_OBJECTS_H_
