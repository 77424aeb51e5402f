#include "reconciler/name_pairing.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "reconciler/free_targets.h"
#include "reconciler/name_index.h"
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

// Sources are chosen for in blocks: their candidates are found side by side on the pool, then
// the block is paired in order. A block keeps per source only the candidates that the pairing
// of the block can still use.
constexpr size_t kSourceBlock = 256;

// Targets met through a rare trigram, and classes, ordered as the pairing prefers them: the
// higher similarity, then the lower bucket key, then the lower position.
struct TargetChoice {
  double similarity;
  uint64_t key;
  uint32_t target;
};

constexpr auto preferred = [](const TargetChoice& a, const TargetChoice& b) {
  if (a.similarity != b.similarity) return a.similarity > b.similarity;
  return std::pair(a.key, a.target) < std::pair(b.key, b.target);
};

struct ClassChoice {
  double similarity;  // of the class's members that share no rare trigram with the source
  uint32_t class_id;
};

// What one source may pair with. A truncated list drops only entries after every kept one; the
// pairing asks again, with nothing dropped, when it runs past what was kept.
struct SourceChoices {
  std::vector<TargetChoice> targets;
  std::vector<ClassChoice> classes;
  bool targets_truncated = false;
  bool classes_truncated = false;
};

struct PairingState {
  const Candidates& targets;
  const TargetNameIndex& index;
  FreeTargets free;
  std::vector<uint8_t> taken;   // per target position
  std::vector<uint64_t> sizes;  // per target position: read for every target met, kept close
};

// Per-thread working memory of the alike-name search.
class AlikeSearch {
 public:
  explicit AlikeSearch(const TargetNameIndex& index, size_t target_count)
      : common_(target_count, 0),
        class_seen_(index.class_count(), 0),
        class_common_(index.class_count(), 0) {}

  // The targets and classes alike to `source` and free now; at most about `limit` of each.
  SourceChoices find(const FileView& source, const PairingState& state, size_t limit) {
    const TargetNameIndex& index = state.index;
    const NameTokens x = index.tokens_of(source.name);
    if (++stamp_ == 0) {
      std::fill(class_seen_.begin(), class_seen_.end(), 0);
      stamp_ = 1;
    }
    const BucketSpan span = bucket_span(source.size);
    SourceChoices choices;

    // Classes through the prefix of the frequent part: every class alike to the source shares
    // one of its first |frequent| - ceil(17 n / 20) + 1 frequent trigrams.
    const size_t needed = min_overlap_for(x.size);
    if (x.frequent.size() >= needed) {
      const size_t prefix = x.frequent.size() - needed + 1;
      for (size_t i = 0; i < prefix; ++i) {
        for (const uint32_t c : index.prefix_holders(x.frequent[i])) {
          if (class_seen_[c] == stamp_) continue;
          const size_t n = index.class_size(c);
          const size_t bound = std::min(x.frequent.size(), index.class_ranks(c).size());
          if (jaccard(bound, x.size, n) < kSimilarityThreshold) continue;
          const double similarity = jaccard(class_common(index, x, c), x.size, n);
          if (similarity >= kSimilarityThreshold) choices.classes.push_back({similarity, c});
        }
      }
    }

    // Targets sharing a rare trigram, each with its exact overlap.
    for (uint32_t id : x.rare) {
      for (uint32_t t : index.holders(id)) {
        if (common_[t]++ == 0) touched_.push_back(t);
      }
    }
    choices.targets.reserve(touched_.size());
    for (uint32_t t : touched_) {
      const uint32_t rare_common = common_[t];
      common_[t] = 0;
      if (state.taken[t]) continue;
      const uint64_t size = state.sizes[t];
      const uint64_t key = size / kSizeBucketWidth;
      if (key < span.lo || key > span.hi || !sizes_close(source.size, size)) continue;
      const uint32_t c = index.class_of()[t];
      const size_t n = index.class_size(c);
      const size_t frequent_bound = std::min(x.frequent.size(), index.class_ranks(c).size());
      if (jaccard(rare_common + frequent_bound, x.size, n) < kSimilarityThreshold) continue;
      const double similarity = jaccard(rare_common + class_common(index, x, c), x.size, n);
      if (similarity >= kSimilarityThreshold) choices.targets.push_back({similarity, key, t});
    }
    touched_.clear();

    if (choices.targets.size() > limit) {
      std::nth_element(choices.targets.begin(), choices.targets.begin() + limit,
                       choices.targets.end(), preferred);
      choices.targets.resize(limit);
      choices.targets_truncated = true;
    }
    std::sort(choices.targets.begin(), choices.targets.end(), preferred);
    if (choices.classes.size() > limit) {
      std::erase_if(choices.classes, [&](const ClassChoice& choice) {
        return !state.free.first_fit(choice.class_id, span, source.size);
      });
    }
    std::sort(
        choices.classes.begin(), choices.classes.end(),
        [](const ClassChoice& a, const ClassChoice& b) { return a.similarity > b.similarity; });
    if (choices.classes.size() > limit) {
      // Classes of equal similarity are told apart only by their free members: keep them all.
      size_t keep = limit;
      while (keep < choices.classes.size() &&
             choices.classes[keep].similarity == choices.classes[limit - 1].similarity) {
        ++keep;
      }
      choices.classes_truncated = keep < choices.classes.size();
      choices.classes.resize(keep);
    }
    return choices;
  }

 private:
  // Common frequent trigrams of the source and class `c`, counted once per source.
  uint32_t class_common(const TargetNameIndex& index, const NameTokens& x, uint32_t c) {
    if (class_seen_[c] == stamp_) return class_common_[c];
    class_seen_[c] = stamp_;
    const auto ranks = index.class_ranks(c);
    uint32_t common = 0;
    for (size_t i = 0, j = 0; i < x.frequent.size() && j < ranks.size();) {
      if (x.frequent[i] < ranks[j]) {
        ++i;
      } else if (ranks[j] < x.frequent[i]) {
        ++j;
      } else {
        ++common;
        ++i;
        ++j;
      }
    }
    return class_common_[c] = common;
  }

  std::vector<uint32_t> common_;  // per target: rare trigrams shared with the current source
  std::vector<uint32_t> touched_;
  std::vector<uint32_t> class_seen_;  // per class: the stamp of the source it was counted for
  std::vector<uint32_t> class_common_;
  uint32_t stamp_ = 0;
};

// The target the source takes, or nullopt when it takes none; `complete` is false when the
// choices kept were not enough to decide.
struct Pick {
  std::optional<uint32_t> target;
  bool complete = true;
};

Pick pick_target(const FileView& source, const SourceChoices& choices, const PairingState& state) {
  std::optional<TargetChoice> best;
  for (const TargetChoice& choice : choices.targets) {
    if (!state.taken[choice.target]) {
      best = choice;
      break;
    }
  }
  if (!best && choices.targets_truncated) return {std::nullopt, false};
  // A class's earliest free member may share a rare trigram with the source, and then be more
  // alike than its class: it is then among the targets, and the first free target beats it.
  const BucketSpan span = bucket_span(source.size);
  for (const ClassChoice& choice : choices.classes) {
    if (best && choice.similarity < best->similarity) break;
    const auto fit = state.free.first_fit(choice.class_id, span, source.size);
    if (!fit) continue;
    const TargetChoice candidate{choice.similarity, state.targets[*fit]->size / kSizeBucketWidth,
                                 *fit};
    if (!best || preferred(candidate, *best)) best = candidate;
  }
  // Classes not kept are less alike than the last one kept.
  if (choices.classes_truncated &&
      (!best || best->similarity < choices.classes.back().similarity)) {
    return {std::nullopt, false};
  }
  if (!best) return {};
  return {best->target};
}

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
  return pair_by_name_and_size_in_blocks(sources, targets, kSourceBlock);
}

FuzzyPairing pair_by_name_and_size_in_blocks(const Candidates& sources, const Candidates& targets,
                                             size_t block_size) {
  block_size = std::max<size_t>(block_size, 1);
  FuzzyPairing result;
  if (sources.empty() || targets.empty()) return result;
  const TargetNameIndex index(targets);
  PairingState state{targets, index, FreeTargets(targets, index.class_of(), index.class_count()),
                     std::vector<uint8_t>(targets.size(), 0),
                     std::vector<uint64_t>(targets.size())};
  for (size_t t = 0; t < targets.size(); ++t) state.sizes[t] = targets[t]->size;
  const std::vector<uint32_t> same_id = same_id_chains(targets);
  tbb::enumerable_thread_specific<AlikeSearch> searches(
      [&] { return AlikeSearch(index, targets.size()); });

  std::vector<SourceChoices> block(std::min(block_size, sources.size()));
  for (size_t first = 0; first < sources.size(); first += block_size) {
    const size_t count = std::min(block_size, sources.size() - first);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 4), [&](auto range) {
      auto& search = searches.local();
      for (size_t i = range.begin(); i != range.end(); ++i) {
        block[i] = search.find(*sources[first + i], state, block_size);
      }
    });
    for (size_t i = 0; i < count; ++i) {
      const FileView& source = *sources[first + i];
      if (result.source_ids.contains(source.id)) continue;
      Pick pick = pick_target(source, block[i], state);
      if (!pick.complete) {
        pick = pick_target(source, searches.local().find(source, state, SIZE_MAX), state);
      }
      block[i] = {};
      if (!pick.target) continue;
      result.source_ids.insert(source.id);
      result.target_ids.insert(targets[*pick.target]->id);
      uint32_t t = *pick.target;
      do {
        state.taken[t] = 1;
        state.free.take(t);
        t = same_id[t];
      } while (t != *pick.target);
    }
  }
  return result;
}

}  // namespace morv
