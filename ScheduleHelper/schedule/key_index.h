// An index of entries by their text, so that a key met again replaces the
// entry it named before. Open addressing; each slot keeps its text's hash,
// so texts are asked of the caller (and compared) only when hashes agree.
#ifndef SCHEDULEHELPER_SCHEDULE_KEY_INDEX_H_
#define SCHEDULEHELPER_SCHEDULE_KEY_INDEX_H_

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace sh {

class KeyIndex {
 public:
  // The entry named `key`, or `fresh` after recording it under `key`.
  // `text_of(entry)` gives the text of an entry recorded before.
  template <typename TextOf>
  uint32_t FindOrAdd(std::string_view key, uint32_t fresh, TextOf&& text_of) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    const uint32_t hash = Hash(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.entry == 0) {
        slot = {fresh + 1, hash};
        ++count_;
        return fresh;
      }
      if (slot.hash == hash && text_of(slot.entry - 1) == key) {
        return slot.entry - 1;
      }
    }
  }
  void Clear() {
    slots_.clear();
    count_ = 0;
  }
  // Room for `count` entries without growing (call while empty).
  void Reserve(size_t count) {
    size_t size = 16;
    while (size * 3 < 4 * count) size *= 2;
    if (size > slots_.size()) slots_.assign(size, Slot{});
  }

 private:
  struct Slot {
    uint32_t entry = 0;  // entry + 1; 0 is free
    uint32_t hash = 0;
  };
  // Eight bytes at a time: keys are short, and this runs once per job.
  static uint32_t Hash(std::string_view key) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    uint64_t h = key.size() * kMul;
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
      uint64_t word;
      memcpy(&word, key.data() + i, sizeof word);
      h = (h ^ word) * kMul;
      h ^= h >> 32;
    }
    uint64_t tail = 0;
    memcpy(&tail, key.data() + i, key.size() - i);
    h = (h ^ tail) * kMul;
    h ^= h >> 29;
    h *= kMul;
    return static_cast<uint32_t>(h >> 32);
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.entry == 0) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].entry != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_SCHEDULE_KEY_INDEX_H_
