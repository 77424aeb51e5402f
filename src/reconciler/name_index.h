// The target names indexed for the alike-name search, without holding every name's trigram set.
//
// A trigram held by more than a sixteenth of the targets is frequent, any other is rare. The
// overlap of two sets is the overlap of their frequent parts plus that of their rare parts, so
// targets whose frequent parts and set sizes are equal form one class: to a source they all
// look alike, except those that share a rare trigram with it, and those few are found through
// the rare trigrams' posting lists. Names with one long common stem (every trigram of the stem
// frequent) thus cost one class each per distinct rest instead of one comparison per target.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "reconciler/name_pairing.h"

namespace morv {

// A source name as the index sees it.
struct NameTokens {
  size_t size = 0;                 // trigrams in the name's set, known to the targets or not
  std::vector<uint32_t> frequent;  // ranks of its frequent trigrams, ascending
  std::vector<uint32_t> rare;      // ids of its rare trigrams that some target holds
};

class TargetNameIndex {
 public:
  explicit TargetNameIndex(const Candidates& targets);

  NameTokens tokens_of(std::string_view name) const;

  size_t class_count() const { return class_size_.size(); }
  const std::vector<uint32_t>& class_of() const { return class_of_; }
  // The trigram count of the names of class `c`, and the ranks of their frequent trigrams.
  uint32_t class_size(uint32_t c) const { return class_size_[c]; }
  std::span<const uint32_t> class_ranks(uint32_t c) const {
    return {class_ranks_.data() + class_begin_[c], class_begin_[c + 1] - class_begin_[c]};
  }

  // Targets holding rare trigram `id`, ascending.
  std::span<const uint32_t> holders(uint32_t id) const {
    return {rare_postings_.data() + rare_begin_[id], rare_begin_[id + 1] - rare_begin_[id]};
  }

  // Classes whose prefix (the rarest frequent trigrams, of which any alike set must share one)
  // holds frequent trigram `rank`.
  std::span<const uint32_t> prefix_holders(uint32_t rank) const {
    return {prefix_postings_.data() + prefix_begin_[rank],
            prefix_begin_[rank + 1] - prefix_begin_[rank]};
  }

 private:
  std::vector<uint64_t> keys_;        // every trigram key of a target, sorted: its id
  std::vector<uint32_t> rank_;        // per id: its rank among the frequent ones, or kRare
  std::vector<uint32_t> rare_begin_;  // per id + 1: into rare_postings_ (frequent: empty)
  std::vector<uint32_t> rare_postings_;
  std::vector<uint32_t> class_of_;     // per target
  std::vector<uint32_t> class_size_;   // per class
  std::vector<uint32_t> class_begin_;  // per class + 1: into class_ranks_
  std::vector<uint32_t> class_ranks_;
  std::vector<uint32_t> prefix_begin_;  // per frequent rank + 1: into prefix_postings_
  std::vector<uint32_t> prefix_postings_;
};

// The fewest common trigrams a set of n needs with any set it can be alike to: ceil(17 n / 20).
constexpr size_t min_overlap_for(size_t n) {
  return (17 * n + 19) / 20;
}

}  // namespace morv
