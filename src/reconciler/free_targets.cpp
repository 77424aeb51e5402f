/*
 * Builds a range-minimum tree over target indices for each bucket, then answers first_fit and
 * applies take. The constructor sorts targets by class, key and size and cuts them into buckets of
 * equal class and key. first_fit narrows a class's buckets to the span, binary-searches each
 * bucket for the passing run of sizes, and asks the tree for its smallest free index.
 */
#include "reconciler/free_targets.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace morv {

FreeTargets::FreeTargets(const Candidates& targets, const std::vector<uint32_t>& class_of,
                         size_t class_count) {
  // Order all members by (class, key, size) and cut them into buckets of equal (class, key).
  std::vector<uint32_t> order(targets.size());
  std::iota(order.begin(), order.end(), 0u);
  auto key_of = [&](uint32_t t) { return targets[t]->size / kSizeBucketWidth; };
  // The target index breaks ties, so equal inputs always give the same layout.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return std::tuple(class_of[a], key_of(a), targets[a]->size, a) <
           std::tuple(class_of[b], key_of(b), targets[b]->size, b);
  });
  class_first_bucket_.assign(class_count + 1, 0);
  bucket_of_.resize(targets.size());
  slot_of_.resize(targets.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t t = order[i];
    const bool new_bucket =
        i == 0 || class_of[order[i - 1]] != class_of[t] || key_of(order[i - 1]) != key_of(t);
    if (new_bucket) {
      bucket_begin_.push_back(static_cast<uint32_t>(i));
      bucket_key_.push_back(key_of(t));
      // Stores the bucket count so far as the end of this class; with classes 0 and 2 holding two
      // and one of three buckets, the array is 0,2,0,3, and the pass below makes it 0,2,2,3.
      class_first_bucket_[class_of[t] + 1] = static_cast<uint32_t>(bucket_key_.size());
    }
    bucket_of_[t] = static_cast<uint32_t>(bucket_key_.size() - 1);
    slot_of_[t] = static_cast<uint32_t>(i - bucket_begin_.back());
  }
  bucket_begin_.push_back(static_cast<uint32_t>(order.size()));
  // Classes without members keep the bucket range of the class before them: empty.
  for (size_t c = 1; c < class_first_bucket_.size(); ++c) {
    class_first_bucket_[c] = std::max(class_first_bucket_[c], class_first_bucket_[c - 1]);
  }
  sizes_.resize(order.size());
  for (size_t i = 0; i < order.size(); ++i) sizes_[i] = targets[order[i]]->size;
  // One bottom-up range-minimum tree per bucket, stored at twice the bucket's offset.
  tree_.assign(2 * order.size(), kTaken);
  for (size_t b = 0; b + 1 < bucket_begin_.size(); ++b) {
    const uint32_t n = bucket_begin_[b + 1] - bucket_begin_[b];
    uint32_t* tree = &tree_[2 * bucket_begin_[b]];
    for (uint32_t i = 0; i < n; ++i) tree[n + i] = order[bucket_begin_[b] + i];
    for (uint32_t i = n - 1; i >= 1; --i) tree[i] = std::min(tree[2 * i], tree[2 * i + 1]);
  }
}

std::optional<uint32_t> FreeTargets::first_fit(uint32_t c, BucketSpan span,
                                               uint64_t source_size) const {
  const auto keys_begin = bucket_key_.begin() + class_first_bucket_[c];
  const auto keys_end = bucket_key_.begin() + class_first_bucket_[c + 1];
  for (auto key = std::lower_bound(keys_begin, keys_end, span.lo);
       key != keys_end && *key <= span.hi; ++key) {
    const auto b = static_cast<uint32_t>(key - bucket_key_.begin());
    const auto first = sizes_.begin() + bucket_begin_[b];
    const auto last = sizes_.begin() + bucket_begin_[b + 1];
    // Sizes ascend within a bucket, so the failing ones below the source come first, then the
    // passing run, then the failing ones above.
    const auto pass_begin = std::partition_point(first, last, [&](uint64_t size) {
      return size < source_size && !sizes_close(source_size, size);
    });
    const auto pass_end = std::partition_point(pass_begin, last, [&](uint64_t size) {
      return size <= source_size || sizes_close(source_size, size);
    });
    if (pass_begin == pass_end) continue;
    const uint32_t earliest = range_min(b, static_cast<uint32_t>(pass_begin - first),
                                        static_cast<uint32_t>(pass_end - first));
    // Buckets are tried in key order, so a free fit under a lower key wins over a smaller index
    // under a higher one.
    if (earliest != kTaken) return earliest;
  }
  return std::nullopt;
}

void FreeTargets::take(uint32_t target) {
  const uint32_t b = bucket_of_[target];
  const uint32_t n = bucket_begin_[b + 1] - bucket_begin_[b];
  uint32_t* tree = &tree_[2 * bucket_begin_[b]];
  uint32_t i = n + slot_of_[target];
  tree[i] = kTaken;
  // kTaken is the largest value, so a taken leaf can never again be a minimum.
  for (i /= 2; i >= 1; i /= 2) tree[i] = std::min(tree[2 * i], tree[2 * i + 1]);
}

uint32_t FreeTargets::range_min(uint32_t b, uint32_t lo, uint32_t hi) const {
  const uint32_t n = bucket_begin_[b + 1] - bucket_begin_[b];
  const uint32_t* tree = &tree_[2 * bucket_begin_[b]];
  uint32_t best = kTaken;
  for (lo += n, hi += n; lo < hi; lo /= 2, hi /= 2) {
    if (lo & 1) best = std::min(best, tree[lo++]);
    if (hi & 1) best = std::min(best, tree[--hi]);
  }
  return best;
}

}  // namespace morv
