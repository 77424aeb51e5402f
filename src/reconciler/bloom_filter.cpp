#include "reconciler/bloom_filter.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>

#include "reconciler/murmur3.h"
#include "support/huge_pages.h"

namespace morv {

namespace {
constexpr uint32_t kZeroH1Seed = 0x6384BA69;
// Past 429,496,726 hashed targets 10 x n no longer fits 32 bits; the filter then stays at the
// largest whole-word size, which only raises the false-positive rate.
constexpr uint64_t kMaxBits = 0xFFFFFFE0;
}  // namespace

BloomHashPair bloom_hash_pair(std::string_view text) {
  const uint32_t h1 = murmur3_32(text, 0);
  const uint32_t h2 = murmur3_32(text, h1 == 0 ? kZeroH1Seed : h1);
  return {h1, h2};
}

BloomFilter build_bloom_filter(std::span<const FileView> targets) {
  const size_t hashed = static_cast<size_t>(
      std::count_if(targets.begin(), targets.end(), [](const FileView& f) { return f.has_hash; }));
  BloomFilter filter;
  filter.num_bits =
      static_cast<uint32_t>(std::min(uint64_t{hashed} * kBloomBitsPerElement, kMaxBits));
  filter.words.assign((uint64_t{filter.num_bits} + 31) / 32, 0);
  const uint32_t m = filter.num_bits;
  if (m == 0) return filter;
  // Setting a bit is an OR, so the order the targets are added in does not matter.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, targets.size(), 4096), [&](auto range) {
    for (size_t t = range.begin(); t != range.end(); ++t) {
      if (!targets[t].has_hash) continue;
      const auto [h1, h2] = bloom_hash_pair(targets[t].hash);
      for (uint32_t i = 0; i < kBloomHashes; ++i) {
        const uint32_t p = (h1 + i * h2) % m;
        std::atomic_ref<uint32_t>(filter.words[p / 32])
            .fetch_or(uint32_t{1} << (p % 32), std::memory_order_relaxed);
      }
    }
  });
  return filter;
}

std::vector<BloomQuery> make_bloom_queries(std::span<const FileView> sources) {
  // Blocks of sources counted, then filled, on the pool: each block's queries start where the
  // hashed sources of the blocks before it end.
  constexpr size_t kBlock = 1 << 14;
  const size_t blocks = (sources.size() + kBlock - 1) / kBlock;
  std::vector<size_t> start(blocks + 1, 0);
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    const auto first = sources.begin() + static_cast<ptrdiff_t>(b * kBlock);
    const auto last =
        sources.begin() + static_cast<ptrdiff_t>(std::min(sources.size(), (b + 1) * kBlock));
    start[b + 1] = static_cast<size_t>(
        std::count_if(first, last, [](const FileView& f) { return f.has_hash; }));
  });
  for (size_t b = 0; b < blocks; ++b) start[b + 1] += start[b];
  std::vector<BloomQuery> queries;
  queries.reserve(start[blocks]);
  advise_huge_pages(queries.data(), queries.capacity() * sizeof(BloomQuery));
  queries.resize(start[blocks]);
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    size_t q = start[b];
    const size_t last = std::min(sources.size(), (b + 1) * kBlock);
    for (size_t i = b * kBlock; i < last; ++i) {
      if (!sources[i].has_hash) continue;
      const auto [h1, h2] = bloom_hash_pair(sources[i].hash);
      queries[q++] = {i, h1, h2};
    }
  });
  return queries;
}

std::vector<uint32_t> bloom_pair_list(const std::vector<BloomQuery>& queries) {
  std::vector<uint32_t> pairs;
  pairs.reserve(queries.size() * 2);
  advise_huge_pages(pairs.data(), pairs.capacity() * sizeof(uint32_t));
  pairs.resize(queries.size() * 2);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, queries.size(), 1 << 14), [&](auto range) {
    for (size_t q = range.begin(); q != range.end(); ++q) {
      pairs[2 * q] = queries[q].h1;
      pairs[2 * q + 1] = queries[q].h2;
    }
  });
  return pairs;
}

}  // namespace morv
