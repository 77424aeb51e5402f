// The target candidates still free for name pairing, by class: the earliest free member of a
// class whose size passes the gate for a source, in logarithmic time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "reconciler/name_pairing.h"

namespace morv {

// The free members of each target class, grouped by bucket key. Within a bucket, members are
// sorted by size, so the ones that pass the size gate for a source form one run (the gate is
// monotone on each side of the source's size); a range-minimum tree over their positions then
// yields the earliest free one in logarithmic time, however many sit just outside the gate.
class FreeTargets {
 public:
  FreeTargets(const Candidates& targets, const std::vector<uint32_t>& class_of, size_t class_count);

  // The earliest free member of class `c`, in (bucket key, position) order, whose key lies in
  // the span and whose size passes the gate for `source_size`.
  std::optional<uint32_t> first_fit(uint32_t c, BucketSpan span, uint64_t source_size) const;

  void take(uint32_t target);

 private:
  static constexpr uint32_t kTaken = UINT32_MAX;

  // Smallest position among the bucket's members [lo, hi) in size order; kTaken if all taken.
  uint32_t range_min(uint32_t b, uint32_t lo, uint32_t hi) const;

  std::vector<uint32_t> class_first_bucket_;  // per class: its first bucket; buckets by key
  std::vector<uint32_t> bucket_begin_;        // per bucket: its first member in size order
  std::vector<uint64_t> bucket_key_;
  std::vector<uint64_t> sizes_;      // member sizes in (class, key, size) order
  std::vector<uint32_t> tree_;       // per bucket: range-minimum tree over member positions
  std::vector<uint32_t> bucket_of_;  // per target position
  std::vector<uint32_t> slot_of_;    // per target position: its index within its bucket
};

}  // namespace morv
