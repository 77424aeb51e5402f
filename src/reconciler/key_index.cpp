#include "reconciler/key_index.h"

#include <atomic>
#include <bit>
#include <functional>

#include "support/for_each_position.h"

namespace morv {

namespace {

constexpr uint64_t kEmpty = UINT64_MAX;
constexpr uint64_t kTagMask = 0xFFFFFFFF00000000ull;

uint64_t hash_text(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

uint32_t position_of(uint64_t slot) {
  return static_cast<uint32_t>(slot);
}

constexpr size_t kAhead = 8;

}  // namespace

KeyIndex::KeyIndex(std::span<const FileView> files, Key key)
    : files_(files), key_(key), first_(files.size()) {
  const uint64_t capacity = std::bit_ceil(std::max<uint64_t>(16, uint64_t{files.size()} * 2));
  slots_ = BigArray<uint64_t>::filled(capacity, kEmpty);
  mask_ = capacity - 1;
  BigArray<uint64_t> hashes(files.size());
  for_each_position(files.size(),
                    [&](size_t p) { hashes[p] = has_key(p) ? hash_text(text_of(p)) : 0; });
  // Slots are random accesses into a table far larger than the caches: each pass asks for the
  // slot a few positions ahead before it needs it.
  for_each_position(files.size(), [&](size_t p) {
    if (p + kAhead < files.size()) __builtin_prefetch(&slots_[hashes[p + kAhead] & mask_], 1);
    if (has_key(p)) insert(static_cast<uint32_t>(p), hashes[p]);
  });
  for_each_position(files.size(), [&](size_t p) {
    if (p + kAhead < files.size()) __builtin_prefetch(&slots_[hashes[p + kAhead] & mask_]);
    first_[p] = has_key(p) ? find(text_of(p), hashes[p]) : kNone;
  });
}

// Positions race for their text's slot; the lowest one stays. A slot once given to a text keeps
// that text, so probing never has to look back.
void KeyIndex::insert(uint32_t position, uint64_t hash) {
  const uint64_t mine = (hash & kTagMask) | position;
  for (uint64_t i = hash & mask_;; i = (i + 1) & mask_) {
    std::atomic_ref<uint64_t> slot(slots_[i]);
    uint64_t seen = slot.load(std::memory_order_acquire);
    for (;;) {
      if (seen == kEmpty) {
        if (slot.compare_exchange_weak(seen, mine, std::memory_order_acq_rel)) return;
        continue;
      }
      if ((seen & kTagMask) != (hash & kTagMask) ||
          text_of(position_of(seen)) != text_of(position)) {
        break;
      }
      if (position_of(seen) < position) return;
      if (slot.compare_exchange_weak(seen, mine, std::memory_order_acq_rel)) return;
    }
  }
}

uint32_t KeyIndex::find(std::string_view text, uint64_t hash) const {
  for (uint64_t i = hash & mask_;; i = (i + 1) & mask_) {
    const uint64_t slot = slots_[i];
    if (slot == kEmpty) return kNone;
    if ((slot & kTagMask) == (hash & kTagMask) && text_of(position_of(slot)) == text) {
      return position_of(slot);
    }
  }
}

uint32_t KeyIndex::find(std::string_view text) const {
  return find(text, hash_text(text));
}

}  // namespace morv
