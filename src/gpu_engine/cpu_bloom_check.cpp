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
    for (size_t q = 0; q < count; ++q) {
      const uint32_t h1 = pairs[2 * q];
      const uint32_t h2 = pairs[2 * q + 1];
      bool present = true;
      for (uint32_t i = 0; i < 7 && present; ++i) {
        const uint32_t p = (h1 + i * h2) % m;
        const size_t w = p / 32;
        present = w < words.size() && ((words[w] >> (p % 32)) & 1u);
      }
      result.answers[q] = present;
    }
  }
  result.elapsed_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
  return result;
}

}  // namespace morv
