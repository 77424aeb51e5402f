/*
 * Pairs sources with targets by name trigrams and size, the slow way. Each source whose id is not
 * yet paired scans every target whose size key (size / 1000) lies in its bucket span, in ascending
 * key order and then list order. A target qualifies if its id is not yet taken, its size passes
 * sizes_close, and the Jaccard similarity of the trigram sets reaches the threshold. Pairing
 * inserts both ids, so repeated ids are paired as a whole.
 */
#include "literal_pairing.h"

#include <algorithm>
#include <map>

namespace morv::testing {

FuzzyPairing literal_pair_by_name_and_size(const Candidates& sources, const Candidates& targets) {
  std::vector<std::set<std::string>> source_sets, target_sets;
  for (const auto* s : sources) source_sets.push_back(name_trigrams(s->name));
  for (const auto* t : targets) target_sets.push_back(name_trigrams(t->name));

  std::map<uint64_t, std::vector<size_t>> buckets;
  for (size_t t = 0; t < targets.size(); ++t) buckets[targets[t]->size / 1000].push_back(t);

  FuzzyPairing result;
  for (size_t s = 0; s < sources.size(); ++s) {
    if (result.source_ids.contains(sources[s]->id)) continue;
    const BucketSpan span = bucket_span(sources[s]->size);
    std::optional<size_t> best;
    double best_similarity = 0.0;
    // Empty keys hold nothing, so walking the map's keys in [lo, hi] visits what a walk over
    // every key would.
    for (auto it = buckets.lower_bound(span.lo); it != buckets.end() && it->first <= span.hi;
         ++it) {
      for (size_t t : it->second) {
        if (result.target_ids.contains(targets[t]->id)) continue;
        if (!sizes_close(sources[s]->size, targets[t]->size)) continue;
        size_t common = 0;
        for (const auto& gram : source_sets[s]) common += target_sets[t].count(gram);
        const double similarity = jaccard(common, source_sets[s].size(), target_sets[t].size());
        // The strict > keeps the earliest best: a tie goes to the lower bucket key, then to the
        // earlier target within it.
        if (similarity >= kSimilarityThreshold && similarity > best_similarity) {
          best = t;
          best_similarity = similarity;
        }
      }
    }
    if (best) {
      result.source_ids.insert(sources[s]->id);
      result.target_ids.insert(targets[*best]->id);
    }
  }
  return result;
}

}  // namespace morv::testing
