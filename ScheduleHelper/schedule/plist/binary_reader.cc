#include "schedule/plist/binary_reader.h"

#include "schedule/plist/binary_reading.h"

namespace sh {
namespace bplist {

ScheduleRead BinaryReader::Read() {
  if (!ReadTrailer()) return ScheduleRead::Failed(ScheduleCode::kDamaged);
  if (!Walk()) return ScheduleRead::Failed(failure_, failure_detail_);
  Object root;
  Decode(root_, &root);
  if (root.type != kDictionary) {
    return ScheduleRead::Failed(ScheduleCode::kRootNotDictionary);
  }
  if (!FillJobs() || !ExtractOci(root)) {
    return ScheduleRead::Failed(failure_, failure_detail_);
  }
  return ScheduleRead::Of(builder_.Take());
}

bool BinaryReader::ReadTrailer() {
  if (size_ < kMagic.size() + kTrailerSize || size_ >= kNoEntry) {
    return false;
  }
  const unsigned char* trailer = data_ + size_ - kTrailerSize;
  offset_size_ = trailer[6];
  ref_size_ = trailer[7];
  num_objects_ = ReadBigEndian(trailer + 8, 8);
  root_ = ReadBigEndian(trailer + 16, 8);
  table_offset_ = ReadBigEndian(trailer + 24, 8);
  const uint64_t table_limit = size_ - kTrailerSize;
  return offset_size_ >= 1 && offset_size_ <= 8 && ref_size_ >= 1 &&
         ref_size_ <= 8 && num_objects_ != 0 && root_ < num_objects_ &&
         table_offset_ >= kMagic.size() && table_offset_ <= table_limit &&
         num_objects_ <= (table_limit - table_offset_) / offset_size_;
}

}  // namespace bplist

bool IsBinaryPlist(std::string_view bytes) {
  return bytes.substr(0, bplist::kMagic.size()) == bplist::kMagic;
}

ScheduleRead ReadBinarySchedule(std::string_view bytes,
                                const ReaderLimits& limits) {
  return bplist::BinaryReader(bytes, limits).Read();
}

}  // namespace sh
