// Pairs files the hash layers left over: sizes within 5 % and name-trigram Jaccard >= 0.85,
// each source in order taking the best target still free.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "reconciler/file_metadata.h"

namespace morv {

inline constexpr uint64_t kSizeBucketWidth = 1000;
inline constexpr double kSizeTolerance = 0.05;
inline constexpr double kSimilarityThreshold = 0.85;

// Candidates refer into the caller's lists, which outlive the pairing.
using Candidates = std::vector<const FileView*>;

struct FuzzyPairing {
  std::unordered_set<std::string_view> source_ids;
  std::unordered_set<std::string_view> target_ids;
};

// The name lower-cased (full Unicode mapping, final sigma included) with only alphabetic and
// numeric characters kept, as code points.
std::u32string kept_text(std::string_view name);

// The name's trigrams as UTF-8 texts; the whole kept text when it is shorter than three.
std::set<std::string> name_trigrams(std::string_view name);

// A trigram set in compact form: each text encoded as one 64-bit key, sorted, unique.
using TrigramKeys = std::vector<uint64_t>;
TrigramKeys trigram_keys(std::string_view name);

// True when the sizes differ by at most 5 % of the larger one.
bool sizes_close(uint64_t a, uint64_t b);

// The bucket keys a source of this size looks at: [lo, hi].
struct BucketSpan {
  uint64_t lo = 0;
  uint64_t hi = 0;
};
BucketSpan bucket_span(uint64_t size);

double jaccard(size_t common, size_t size_a, size_t size_b);

FuzzyPairing pair_by_name_and_size(const Candidates& sources, const Candidates& targets);

// The same pairing with sources taken `block` at a time, each keeping about `block` choices of
// targets and of classes; a small block makes every limit of the search show in tests.
FuzzyPairing pair_by_name_and_size_in_blocks(const Candidates& sources, const Candidates& targets,
                                             size_t block);

}  // namespace morv
