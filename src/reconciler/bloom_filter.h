// Bloom filter over the target hashes (10 bits per hashed target, 7 probes, double hashing).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "reconciler/file_metadata.h"

namespace morv {

inline constexpr uint32_t kBloomHashes = 7;
inline constexpr uint32_t kBloomBitsPerElement = 10;

struct BloomFilter {
  uint32_t num_bits = 0;  // m
  uint32_t num_hashes = kBloomHashes;
  std::vector<uint32_t> words;  // bit p is bit (p % 32) of word p / 32
};

struct BloomHashPair {
  uint32_t h1 = 0;
  uint32_t h2 = 0;
};

struct BloomQuery {
  uint64_t source_index = 0;
  uint32_t h1 = 0;
  uint32_t h2 = 0;
};

BloomHashPair bloom_hash_pair(std::string_view text);

BloomFilter build_bloom_filter(std::span<const FileView> targets);

// One query per source file that has a hash, in source order.
std::vector<BloomQuery> make_bloom_queries(std::span<const FileView> sources);

// h1, h2 of each query consecutively: what both membership checks read.
std::vector<uint32_t> bloom_pair_list(const std::vector<BloomQuery>& queries);

}  // namespace morv
