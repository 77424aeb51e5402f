#include "reconciler/name_index.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace morv {

namespace {

constexpr uint32_t kRare = UINT32_MAX;
// Targets are split into blocks whose trigram sets are held at once while the index is built.
constexpr size_t kBuildBlock = 2048;

struct KeyCount {
  uint64_t key;
  uint32_t count;
};

// Every distinct trigram key of the targets with the number of targets holding it, by key.
std::vector<KeyCount> count_keys(const Candidates& targets) {
  tbb::enumerable_thread_specific<std::unordered_map<uint64_t, uint32_t>> counts_by_thread;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, targets.size(), 256), [&](auto range) {
    auto& counts = counts_by_thread.local();
    for (size_t t = range.begin(); t != range.end(); ++t) {
      for (uint64_t key : trigram_keys(targets[t]->name)) ++counts[key];
    }
  });
  std::vector<KeyCount> all;
  for (auto& counts : counts_by_thread) {
    for (auto [key, count] : counts) all.push_back({key, count});
    counts = {};
  }
  std::sort(all.begin(), all.end(),
            [](const KeyCount& a, const KeyCount& b) { return a.key < b.key; });
  std::vector<KeyCount> merged;
  for (const KeyCount& entry : all) {
    if (!merged.empty() && merged.back().key == entry.key) {
      merged.back().count += entry.count;
    } else {
      merged.push_back(entry);
    }
  }
  return merged;
}

uint64_t hash_class(const std::vector<uint32_t>& ranks, uint32_t size) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
  for (uint32_t r : ranks) h = (h ^ r) * 0x100000001B3ull + (h >> 29);
  return h;
}

}  // namespace

TargetNameIndex::TargetNameIndex(const Candidates& targets) {
  const std::vector<KeyCount> counts = count_keys(targets);
  const uint32_t frequent_above =
      std::max<uint32_t>(64, static_cast<uint32_t>(targets.size() / 16));
  keys_.reserve(counts.size());
  for (const KeyCount& entry : counts) keys_.push_back(entry.key);

  // Frequent trigrams ranked rarest first, so that a set's prefix touches short lists.
  std::vector<uint32_t> frequent_ids;
  for (uint32_t id = 0; id < counts.size(); ++id) {
    if (counts[id].count > frequent_above) frequent_ids.push_back(id);
  }
  std::stable_sort(frequent_ids.begin(), frequent_ids.end(),
                   [&](uint32_t a, uint32_t b) { return counts[a].count < counts[b].count; });
  rank_.assign(counts.size(), kRare);
  for (uint32_t r = 0; r < frequent_ids.size(); ++r) rank_[frequent_ids[r]] = r;

  rare_begin_.assign(counts.size() + 1, 0);
  for (uint32_t id = 0; id < counts.size(); ++id) {
    rare_begin_[id + 1] = rare_begin_[id] + (rank_[id] == kRare ? counts[id].count : 0);
  }
  rare_postings_.resize(rare_begin_.back());
  std::vector<uint32_t> rare_fill(rare_begin_.begin(), rare_begin_.end() - 1);

  // Classes: equal frequent parts and equal set sizes, numbered in order of first sight.
  class_of_.resize(targets.size());
  class_begin_.push_back(0);
  std::unordered_map<uint64_t, std::vector<uint32_t>> classes_by_hash;
  std::vector<NameTokens> block(std::min(kBuildBlock, targets.size()));
  for (size_t first = 0; first < targets.size(); first += kBuildBlock) {
    const size_t count = std::min(kBuildBlock, targets.size() - first);
    tbb::parallel_for(size_t{0}, count,
                      [&](size_t i) { block[i] = tokens_of(targets[first + i]->name); });
    for (size_t i = 0; i < count; ++i) {
      const auto t = static_cast<uint32_t>(first + i);
      NameTokens& tokens = block[i];
      for (uint32_t id : tokens.rare) rare_postings_[rare_fill[id]++] = t;
      const auto size = static_cast<uint32_t>(tokens.size);
      auto& same_hash = classes_by_hash[hash_class(tokens.frequent, size)];
      const auto known = std::find_if(same_hash.begin(), same_hash.end(), [&](uint32_t c) {
        const auto ranks = class_ranks(c);
        return class_size_[c] == size && std::equal(ranks.begin(), ranks.end(),
                                                    tokens.frequent.begin(), tokens.frequent.end());
      });
      if (known != same_hash.end()) {
        class_of_[t] = *known;
        continue;
      }
      const auto c = static_cast<uint32_t>(class_size_.size());
      same_hash.push_back(c);
      class_of_[t] = c;
      class_size_.push_back(size);
      class_ranks_.insert(class_ranks_.end(), tokens.frequent.begin(), tokens.frequent.end());
      class_begin_.push_back(static_cast<uint32_t>(class_ranks_.size()));
    }
  }

  // Prefix filtering: two sets of Jaccard >= 17/20 share one of the first
  // m - ceil(17 n / 20) + 1 frequent trigrams of each (m of its n trigrams frequent), or they
  // share a rare one. A class with fewer frequent trigrams than that is alike to nothing
  // through its frequent part alone, and is not indexed.
  auto prefix_of = [&](uint32_t c) -> size_t {
    const size_t frequent = class_begin_[c + 1] - class_begin_[c];
    const size_t needed = min_overlap_for(class_size_[c]);
    return frequent >= needed ? frequent - needed + 1 : 0;
  };
  prefix_begin_.assign(frequent_ids.size() + 1, 0);
  for (uint32_t c = 0; c < class_count(); ++c) {
    const auto ranks = class_ranks(c);
    for (size_t i = 0; i < prefix_of(c); ++i) ++prefix_begin_[ranks[i] + 1];
  }
  std::partial_sum(prefix_begin_.begin(), prefix_begin_.end(), prefix_begin_.begin());
  prefix_postings_.resize(prefix_begin_.back());
  std::vector<uint32_t> prefix_fill(prefix_begin_.begin(), prefix_begin_.end() - 1);
  for (uint32_t c = 0; c < class_count(); ++c) {
    const auto ranks = class_ranks(c);
    for (size_t i = 0; i < prefix_of(c); ++i) prefix_postings_[prefix_fill[ranks[i]]++] = c;
  }
}

NameTokens TargetNameIndex::tokens_of(std::string_view name) const {
  const TrigramKeys keys = trigram_keys(name);
  NameTokens tokens;
  tokens.size = keys.size();
  // The keys are sorted, so each lookup starts where the last one ended.
  auto from = keys_.begin();
  for (uint64_t key : keys) {
    from = std::lower_bound(from, keys_.end(), key);
    if (from == keys_.end()) break;
    if (*from != key) continue;
    const auto id = static_cast<uint32_t>(from - keys_.begin());
    if (rank_[id] == kRare) {
      tokens.rare.push_back(id);
    } else {
      tokens.frequent.push_back(rank_[id]);
    }
  }
  std::sort(tokens.frequent.begin(), tokens.frequent.end());
  return tokens;
}

}  // namespace morv
