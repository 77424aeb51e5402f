#include "reconciler/name_pairing.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "support/utf8.h"

namespace morv {

namespace {

// Trigram keys hold three 21-bit code points; a kept text shorter than three characters is
// tagged in the top bit with its length, so it never equals a trigram.
constexpr uint64_t kShortTextTag = uint64_t{1} << 63;

uint64_t trigram_key(char32_t a, char32_t b, char32_t c) {
  return (uint64_t{a} << 42) | (uint64_t{b} << 21) | uint64_t{c};
}

uint64_t short_text_key(const std::u32string& text) {
  uint64_t key = kShortTextTag | (uint64_t{text.size()} << 61);
  if (text.size() > 0) key |= uint64_t{text[0]} << 21;
  if (text.size() > 1) key |= uint64_t{text[1]};
  return key;
}

bool is_kept(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

// ceil(17 n / 20): the fewest common trigrams a set of n needs with any set it can pair with.
constexpr size_t min_overlap_for(size_t n) {
  return (17 * n + 19) / 20;
}

}  // namespace

std::u32string kept_text(std::string_view name) {
  std::u32string kept;
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    kept.reserve(name.size());
    for (char c : name) {
      if (c >= 'A' && c <= 'Z') {
        kept += static_cast<char32_t>(c - 'A' + 'a');
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        kept += static_cast<char32_t>(c);
      }
    }
    return kept;
  }
  // Lower-casing needs the whole text for context (a final sigma), so it runs on UTF-16.
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_length = 0;
  const auto name_length = static_cast<int32_t>(std::min<size_t>(name.size(), INT32_MAX / 4));
  u_strFromUTF8WithSub(nullptr, 0, &utf16_length, name.data(), name_length, 0xFFFD, nullptr,
                       &status);
  std::u16string utf16(static_cast<size_t>(utf16_length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), utf16_length, nullptr, name.data(), name_length, 0xFFFD,
                       nullptr, &status);
  status = U_ZERO_ERROR;
  const int32_t lower_length = u_strToLower(nullptr, 0, utf16.data(), utf16_length, "", &status);
  std::u16string lower(static_cast<size_t>(lower_length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_length, utf16.data(), utf16_length, "", &status);
  for (int32_t i = 0; i < lower_length;) {
    UChar32 c;
    U16_NEXT(lower.data(), i, lower_length, c);
    if (is_kept(c)) kept += static_cast<char32_t>(c);
  }
  return kept;
}

std::set<std::string> name_trigrams(std::string_view name) {
  const std::u32string kept = kept_text(name);
  std::set<std::string> trigrams;
  if (kept.size() < 3) {
    std::string whole;
    for (char32_t c : kept) append_utf8(whole, c);
    trigrams.insert(std::move(whole));
    return trigrams;
  }
  for (size_t i = 0; i + 3 <= kept.size(); ++i) {
    std::string window;
    for (size_t j = i; j < i + 3; ++j) append_utf8(window, kept[j]);
    trigrams.insert(std::move(window));
  }
  return trigrams;
}

TrigramKeys trigram_keys(std::string_view name) {
  const std::u32string kept = kept_text(name);
  if (kept.size() < 3) return {short_text_key(kept)};
  TrigramKeys keys;
  keys.reserve(kept.size() - 2);
  for (size_t i = 0; i + 3 <= kept.size(); ++i) {
    keys.push_back(trigram_key(kept[i], kept[i + 1], kept[i + 2]));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::vector<TrigramKeys> par_name_trigrams(const Candidates& candidates) {
  std::vector<TrigramKeys> sets(candidates.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, candidates.size(), 256), [&](auto range) {
    for (size_t i = range.begin(); i != range.end(); ++i) {
      sets[i] = trigram_keys(candidates[i]->name);
    }
  });
  return sets;
}

bool sizes_close(uint64_t a, uint64_t b) {
  if (a == 0 && b == 0) return true;
  const double da = static_cast<double>(a);
  const double db = static_cast<double>(b);
  return std::fabs(da - db) / std::max(da, db) <= kSizeTolerance;
}

BucketSpan bucket_span(uint64_t size) {
  const uint64_t kb = size / kSizeBucketWidth;
  const auto tol = static_cast<uint64_t>(std::ceil(static_cast<double>(size) * kSizeTolerance /
                                                   static_cast<double>(kSizeBucketWidth)));
  return {tol > kb ? 0 : kb - tol, kb + tol};
}

double jaccard(size_t common, size_t size_a, size_t size_b) {
  return static_cast<double>(common) / static_cast<double>(size_a + size_b - common);
}

namespace {

// Files with equal trigram sets are alike to every other file in the same way, so the search
// for alike names runs once per distinct set (a "class") instead of once per file.
struct NameClasses {
  std::vector<uint32_t> class_of;        // per candidate
  std::vector<const TrigramKeys*> sets;  // per class: its trigram keys
};

struct KeysPtrHash {
  size_t operator()(const TrigramKeys* keys) const {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ keys->size();
    for (uint64_t k : *keys) h = (h ^ k) * 0x100000001B3ull + (h >> 29);
    return static_cast<size_t>(h);
  }
};
struct KeysPtrEqual {
  bool operator()(const TrigramKeys* a, const TrigramKeys* b) const { return *a == *b; }
};

NameClasses group_by_name(const std::vector<TrigramKeys>& sets) {
  NameClasses classes;
  classes.class_of.resize(sets.size());
  std::unordered_map<const TrigramKeys*, uint32_t, KeysPtrHash, KeysPtrEqual> index;
  index.reserve(sets.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    auto [it, inserted] = index.try_emplace(&sets[i], static_cast<uint32_t>(classes.sets.size()));
    if (inserted) classes.sets.push_back(&sets[i]);
    classes.class_of[i] = it->second;
  }
  return classes;
}

// Trigrams renumbered rarest first over the target classes, so that the prefix of a set (its
// rarest trigrams) touches short posting lists. Trigrams no target has become 0: they can never
// be shared, and sort first.
struct TrigramRanks {
  std::vector<uint64_t> keys;   // every trigram of a target class, sorted
  std::vector<uint32_t> ranks;  // per key
  uint32_t count = 1;

  explicit TrigramRanks(const NameClasses& targets) {
    std::vector<uint64_t> all;
    for (const TrigramKeys* set : targets.sets) all.insert(all.end(), set->begin(), set->end());
    tbb::parallel_sort(all.begin(), all.end());
    std::vector<std::pair<uint32_t, uint32_t>> order;  // (frequency, index in keys)
    for (size_t i = 0; i < all.size();) {
      size_t j = i;
      while (j < all.size() && all[j] == all[i]) ++j;
      order.emplace_back(static_cast<uint32_t>(j - i), static_cast<uint32_t>(keys.size()));
      keys.push_back(all[i]);
      i = j;
    }
    std::sort(order.begin(), order.end());
    ranks.resize(keys.size());
    for (auto [n, index] : order) ranks[index] = count++;
  }

  std::vector<uint32_t> ranked(const TrigramKeys& set) const {
    std::vector<uint32_t> out;
    out.reserve(set.size());
    for (uint64_t key : set) {
      auto it = std::lower_bound(keys.begin(), keys.end(), key);
      out.push_back(it != keys.end() && *it == key ? ranks[it - keys.begin()] : 0);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The fewest common trigrams two sets of these sizes need for Jaccard >= 17/20:
// 20 c >= 17 (a + b - c), so c >= 17 (a + b) / 37.
size_t min_common_for(size_t a, size_t b) {
  return (17 * (a + b) + 36) / 37;
}

// Common trigrams of a and b from positions i and j on, or less than `needed` once the rest can
// no longer reach it.
size_t count_common_from(const std::vector<uint32_t>& a, size_t i, const std::vector<uint32_t>& b,
                         size_t j, size_t needed) {
  size_t common = 0;
  while (i < a.size() && j < b.size()) {
    if (common + std::min(a.size() - i, b.size() - j) < needed) return common;
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      common += a[i] != 0;
      ++i;
      ++j;
    }
  }
  return common;
}

struct AlikeClass {
  double similarity;
  uint32_t target_class;
};

// For every source class, the target classes at or above the threshold, most alike first.
// Prefix filtering: two sets of Jaccard >= 17/20 share a trigram within the first
// n - ceil(17 n / 20) + 1 trigrams of each (in rank order), so only those are indexed and probed.
// The first shared prefix trigram, at i in one set and j in the other, is also the first common
// trigram of the two, so at most 1 + min(rest after i, rest after j) can be common.
std::vector<std::vector<AlikeClass>> find_alike_classes(const NameClasses& sources,
                                                        const NameClasses& targets) {
  const TrigramRanks ranks(targets);
  std::vector<std::vector<uint32_t>> target_ranks(targets.sets.size());
  tbb::parallel_for(size_t{0}, targets.sets.size(),
                    [&](size_t c) { target_ranks[c] = ranks.ranked(*targets.sets[c]); });

  // Posting lists over the indexed prefixes, laid out flat.
  std::vector<uint32_t> posting_start(ranks.count + 1, 0);
  for (const auto& set : target_ranks) {
    const size_t prefix = set.size() - min_overlap_for(set.size()) + 1;
    for (size_t i = 0; i < prefix; ++i) ++posting_start[set[i] + 1];
  }
  std::partial_sum(posting_start.begin(), posting_start.end(), posting_start.begin());
  struct Posting {
    uint32_t target_class;
    uint32_t position;  // of the trigram in the class's set
  };
  std::vector<Posting> postings(posting_start.back());
  {
    std::vector<uint32_t> fill(posting_start.begin(), posting_start.end() - 1);
    for (uint32_t c = 0; c < target_ranks.size(); ++c) {
      const auto& set = target_ranks[c];
      const size_t prefix = set.size() - min_overlap_for(set.size()) + 1;
      for (uint32_t i = 0; i < prefix; ++i) postings[fill[set[i]]++] = {c, i};
    }
  }

  std::vector<std::vector<AlikeClass>> alike(sources.sets.size());
  tbb::enumerable_thread_specific<std::vector<uint32_t>> seen_by_thread(
      [&] { return std::vector<uint32_t>(targets.sets.size(), 0); });
  tbb::parallel_for(size_t{0}, sources.sets.size(), [&](size_t s) {
    auto& seen = seen_by_thread.local();
    const auto stamp = static_cast<uint32_t>(s + 1);
    const std::vector<uint32_t> x = ranks.ranked(*sources.sets[s]);
    const size_t min_size = min_overlap_for(x.size());
    const size_t max_size = (20 * x.size()) / 17;
    const size_t prefix = x.size() - min_overlap_for(x.size()) + 1;
    auto& found = alike[s];
    for (size_t i = 0; i < prefix; ++i) {
      if (x[i] == 0) continue;
      for (uint32_t p = posting_start[x[i]]; p < posting_start[x[i] + 1]; ++p) {
        const auto [c, j] = postings[p];
        if (seen[c] == stamp) continue;
        seen[c] = stamp;
        const auto& y = target_ranks[c];
        if (y.size() < min_size || y.size() > max_size) continue;
        const size_t needed = min_common_for(x.size(), y.size());
        if (1 + std::min(x.size() - i - 1, y.size() - j - 1) < needed) continue;
        const size_t common = 1 + count_common_from(x, i + 1, y, j + 1, needed - 1);
        if (common < needed) continue;
        const double similarity = jaccard(common, x.size(), y.size());
        if (similarity >= kSimilarityThreshold) found.push_back({similarity, c});
      }
    }
    std::sort(found.begin(), found.end(),
              [](const AlikeClass& a, const AlikeClass& b) { return a.similarity > b.similarity; });
  });
  return alike;
}

// The free members of each target class, grouped by bucket key. Within a bucket, members are
// sorted by size, so the ones that pass the size gate for a source form one run (the gate is
// monotone on each side of the source's size); a range-minimum tree over their positions then
// yields the earliest free one in logarithmic time, however many sit just outside the gate.
class FreeTargets {
 public:
  FreeTargets(const Candidates& targets, const NameClasses& classes) {
    // Order all members by (class, key, size) and cut them into buckets of equal (class, key).
    std::vector<uint32_t> order(targets.size());
    std::iota(order.begin(), order.end(), 0u);
    auto key_of = [&](uint32_t t) { return targets[t]->size / kSizeBucketWidth; };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return std::tuple(classes.class_of[a], key_of(a), targets[a]->size, a) <
             std::tuple(classes.class_of[b], key_of(b), targets[b]->size, b);
    });
    class_first_bucket_.assign(classes.sets.size() + 1, 0);
    bucket_of_.resize(targets.size());
    slot_of_.resize(targets.size());
    for (size_t i = 0; i < order.size(); ++i) {
      const uint32_t t = order[i];
      const bool new_bucket = i == 0 || classes.class_of[order[i - 1]] != classes.class_of[t] ||
                              key_of(order[i - 1]) != key_of(t);
      if (new_bucket) {
        bucket_begin_.push_back(static_cast<uint32_t>(i));
        bucket_key_.push_back(key_of(t));
        class_first_bucket_[classes.class_of[t] + 1] = static_cast<uint32_t>(bucket_key_.size());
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

  // The earliest free member of class `c`, in (bucket key, position) order, whose key lies in
  // the span and whose size passes the gate for `source_size`.
  std::optional<uint32_t> first_fit(uint32_t c, BucketSpan span, uint64_t source_size) const {
    const auto keys_begin = bucket_key_.begin() + class_first_bucket_[c];
    const auto keys_end = bucket_key_.begin() + class_first_bucket_[c + 1];
    for (auto key = std::lower_bound(keys_begin, keys_end, span.lo);
         key != keys_end && *key <= span.hi; ++key) {
      const auto b = static_cast<uint32_t>(key - bucket_key_.begin());
      const auto first = sizes_.begin() + bucket_begin_[b];
      const auto last = sizes_.begin() + bucket_begin_[b + 1];
      const auto pass_begin = std::partition_point(first, last, [&](uint64_t size) {
        return size < source_size && !sizes_close(source_size, size);
      });
      const auto pass_end = std::partition_point(pass_begin, last, [&](uint64_t size) {
        return size <= source_size || sizes_close(source_size, size);
      });
      if (pass_begin == pass_end) continue;
      const uint32_t earliest = range_min(b, static_cast<uint32_t>(pass_begin - first),
                                          static_cast<uint32_t>(pass_end - first));
      if (earliest != kTaken) return earliest;
    }
    return std::nullopt;
  }

  void take(uint32_t target) {
    const uint32_t b = bucket_of_[target];
    const uint32_t n = bucket_begin_[b + 1] - bucket_begin_[b];
    uint32_t* tree = &tree_[2 * bucket_begin_[b]];
    uint32_t i = n + slot_of_[target];
    tree[i] = kTaken;
    for (i /= 2; i >= 1; i /= 2) tree[i] = std::min(tree[2 * i], tree[2 * i + 1]);
  }

 private:
  static constexpr uint32_t kTaken = UINT32_MAX;

  // Smallest position among the bucket's members [lo, hi) in size order; kTaken if all taken.
  uint32_t range_min(uint32_t b, uint32_t lo, uint32_t hi) const {
    const uint32_t n = bucket_begin_[b + 1] - bucket_begin_[b];
    const uint32_t* tree = &tree_[2 * bucket_begin_[b]];
    uint32_t best = kTaken;
    for (lo += n, hi += n; lo < hi; lo /= 2, hi /= 2) {
      if (lo & 1) best = std::min(best, tree[lo++]);
      if (hi & 1) best = std::min(best, tree[--hi]);
    }
    return best;
  }

  std::vector<uint32_t> class_first_bucket_;  // per class: its first bucket; buckets by key
  std::vector<uint32_t> bucket_begin_;        // per bucket: its first member in size order
  std::vector<uint64_t> bucket_key_;
  std::vector<uint64_t> sizes_;      // member sizes in (class, key, size) order
  std::vector<uint32_t> tree_;       // per bucket: range-minimum tree over member positions
  std::vector<uint32_t> bucket_of_;  // per target position
  std::vector<uint32_t> slot_of_;    // per target position: its index within its bucket
};

// Target positions sharing an id: pairing one id takes them all.
std::vector<uint32_t> same_id_chains(const Candidates& targets) {
  std::vector<uint32_t> next(targets.size(), UINT32_MAX);
  std::unordered_map<std::string_view, uint32_t> last;
  last.reserve(targets.size());
  for (uint32_t t = 0; t < targets.size(); ++t) {
    auto [it, inserted] = last.try_emplace(targets[t]->id, t);
    if (!inserted) {
      next[it->second] = t;
      it->second = t;
    }
  }
  // Close each chain into a ring so any member reaches all others.
  std::vector<bool> has_previous(targets.size(), false);
  for (uint32_t t = 0; t < targets.size(); ++t) {
    if (next[t] != UINT32_MAX) has_previous[next[t]] = true;
  }
  for (uint32_t t = 0; t < targets.size(); ++t) {
    if (has_previous[t]) continue;
    uint32_t tail = t;
    while (next[tail] != UINT32_MAX) tail = next[tail];
    next[tail] = t;
  }
  return next;
}

}  // namespace

FuzzyPairing pair_by_name_and_size(const Candidates& sources, const Candidates& targets) {
  FuzzyPairing result;
  if (sources.empty() || targets.empty()) return result;
  // The two sides are prepared side by side, and the free targets beside the alike search.
  std::vector<TrigramKeys> source_sets, target_sets;
  NameClasses source_classes, target_classes;
  tbb::parallel_invoke(
      [&] {
        source_sets = par_name_trigrams(sources);
        source_classes = group_by_name(source_sets);
      },
      [&] {
        target_sets = par_name_trigrams(targets);
        target_classes = group_by_name(target_sets);
      });
  std::vector<std::vector<AlikeClass>> alike;
  std::optional<FreeTargets> free_targets;
  std::vector<uint32_t> same_id;
  tbb::parallel_invoke([&] { alike = find_alike_classes(source_classes, target_classes); },
                       [&] {
                         free_targets.emplace(targets, target_classes);
                         same_id = same_id_chains(targets);
                       });

  for (size_t s = 0; s < sources.size(); ++s) {
    const FileView& source = *sources[s];
    const auto& candidates = alike[source_classes.class_of[s]];
    if (candidates.empty() || result.source_ids.contains(source.id)) continue;
    const BucketSpan span = bucket_span(source.size);
    // Best similarity wins; among equals, the lower bucket key, then the lower position.
    for (size_t group = 0; group < candidates.size();) {
      const double similarity = candidates[group].similarity;
      std::optional<uint32_t> best;
      size_t next_group = group;
      for (; next_group < candidates.size() && candidates[next_group].similarity == similarity;
           ++next_group) {
        auto fit = free_targets->first_fit(candidates[next_group].target_class, span, source.size);
        if (!fit) continue;
        const auto order = [&](uint32_t t) {
          return std::pair(targets[t]->size / kSizeBucketWidth, t);
        };
        if (!best || order(*fit) < order(*best)) best = fit;
      }
      if (best) {
        result.source_ids.insert(source.id);
        result.target_ids.insert(targets[*best]->id);
        uint32_t t = *best;
        do {
          free_targets->take(t);
          t = same_id[t];
        } while (t != *best);
        break;
      }
      group = next_group;
    }
  }
  return result;
}

}  // namespace morv
