// The texts of a binary file's shared string objects, by object number.
#ifndef SCHEDULEHELPER_SCHEDULE_PLIST_SHARED_TEXTS_H_
#define SCHEDULEHELPER_SCHEDULE_PLIST_SHARED_TEXTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "schedule/schedule.h"

namespace sh {
namespace bplist {

// Open addressing in one array: plistlib stores a job's key once, also where an
// argument repeats it, so a file can hold one shared string per job.
class SharedTexts {
 public:
  const TextRef* Find(uint64_t object) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash(object) & mask;; i = (i + 1) & mask) {
      if (slots_[i].object == kFree) return nullptr;
      if (slots_[i].object == object) return &slots_[i].text;
    }
  }
  // Adds `object`, which Find did not find.
  void Add(uint64_t object, TextRef text) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    Put({static_cast<uint32_t>(object), text});
    ++count_;
  }

 private:
  static constexpr uint32_t kFree = ~uint32_t{0};
  struct Slot {
    uint32_t object = kFree;
    TextRef text;
  };
  static size_t Hash(uint64_t object) { return object * 0x9E3779B1u; }
  void Put(const Slot& slot) {
    const size_t mask = slots_.size() - 1;
    size_t i = Hash(slot.object) & mask;
    while (slots_[i].object != kFree) i = (i + 1) & mask;
    slots_[i] = slot;
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    for (const Slot& slot : old) {
      if (slot.object != kFree) Put(slot);
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace bplist
}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_PLIST_SHARED_TEXTS_H_
