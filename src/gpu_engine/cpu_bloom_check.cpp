/*
 * Answers Bloom membership on the CPU. Each query's pair gives seven probe positions, h1 + i*h2
 * modulo m in 32-bit arithmetic, and the query is present only when all seven bits are set.
 * Queries are evaluated in parallel into packed 64-bit words, which are then unpacked into the
 * answers. elapsed_ms covers the whole call.
 */
#include <tbb/parallel_for.h>

#include <chrono>

#include "gpu_engine/bloom_check.h"

namespace morv {

BloomCheckResult cpu_bloom_check(std::span<const uint32_t> words, uint32_t m,
                                 std::span<const uint32_t> pairs) {
  const auto start = std::chrono::steady_clock::now();
  BloomCheckResult result;
  const size_t count = pairs.size() / 2;
  result.answers.assign(count, false);
  if (m != 0) {
    const auto is_present = [&](size_t q) {
      const uint32_t h1 = pairs[2 * q];
      const uint32_t h2 = pairs[2 * q + 1];
      for (uint32_t i = 0; i < 7; ++i) {
        // The arithmetic wraps at 2^32 before % m. Example h1=10, h2=3, m=16: i=2 gives 16 % 16 =
        // 0, which is word 0, bit 0.
        const uint32_t p = (h1 + i * h2) % m;
        const size_t w = p / 32;
        // A probe past the last word counts as an unset bit.
        if (w >= words.size() || !((words[w] >> (p % 32)) & 1u)) return false;
      }
      return true;
    };
    // Answered on the pool in whole 64-query words, so no two tasks write the same word.
    std::vector<uint64_t> present((count + 63) / 64, 0);
    // Each task gets whole entries of present, with a grain of 256 entries.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, present.size(), 256), [&](auto range) {
      for (size_t word = range.begin(); word != range.end(); ++word) {
        uint64_t bits = 0;
        for (size_t q = word * 64; q < std::min(count, word * 64 + 64); ++q) {
          bits |= uint64_t{is_present(q)} << (q % 64);
        }
        present[word] = bits;
      }
    });
    for (size_t q = 0; q < count; ++q) result.answers[q] = (present[q / 64] >> (q % 64)) & 1u;
  }
  result.elapsed_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
  return result;
}

}  // namespace morv
