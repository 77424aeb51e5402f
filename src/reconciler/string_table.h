// Open-addressing hash table keyed by text views into the caller's lists. The pipeline keys
// millions of ids and hashes per call; one flat array instead of a node per key keeps that to
// a few allocations.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace morv {

template <typename Value>
class StringTable {
 public:
  explicit StringTable(size_t expected = 0) { rehash(capacity_for(expected)); }

  // Inserts `key` with `value` unless present; returns the stored value and whether it is new.
  std::pair<Value*, bool> try_emplace(std::string_view key, Value value = {}) {
    if ((size_ + 1) * 8 > slots_.size() * 7) rehash(slots_.size() * 2);
    const size_t hash = std::hash<std::string_view>{}(key);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot = {key, std::move(value), hash, true};
        ++size_;
        return {&slot.value, true};
      }
      if (slot.hash == hash && slot.key == key) return {&slot.value, false};
    }
  }

  bool insert(std::string_view key) { return try_emplace(key).second; }

  const Value* find(std::string_view key) const {
    const size_t hash = std::hash<std::string_view>{}(key);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.hash == hash && slot.key == key) return &slot.value;
    }
  }

  bool contains(std::string_view key) const { return find(key) != nullptr; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Visits every key once, in table order.
  template <typename Visit>
  void for_each_key(Visit visit) const {
    for (const Slot& slot : slots_) {
      if (slot.used) visit(slot.key);
    }
  }

 private:
  struct Slot {
    std::string_view key;
    Value value{};
    size_t hash = 0;
    bool used = false;
  };

  static size_t capacity_for(size_t expected) {
    size_t capacity = 16;
    while (capacity * 7 < expected * 8) capacity *= 2;
    return capacity;
  }

  void rehash(size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    for (Slot& slot : old) {
      if (!slot.used) continue;
      for (size_t i = slot.hash & mask_;; i = (i + 1) & mask_) {
        if (!slots_[i].used) {
          slots_[i] = std::move(slot);
          break;
        }
      }
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

struct NoValue {};
using StringSet = StringTable<NoValue>;

}  // namespace morv
