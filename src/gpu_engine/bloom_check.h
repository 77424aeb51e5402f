// Bloom membership checks. Both checks answer the same for the same input.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gpu_engine/gpu_engine.h"

namespace morv {

struct BloomCheckResult {
  std::vector<bool> answers;  // one per (h1, h2) pair, in pair order; true = present
  uint64_t elapsed_ms = 0;
};

// `pairs` holds h1, h2 of each query consecutively. With m == 0 every answer is false.
BloomCheckResult cpu_bloom_check(std::span<const uint32_t> words, uint32_t m,
                                 std::span<const uint32_t> pairs);

// The GPU check, run to completion on the engine's device thread while the caller waits.
struct GpuCheckRun {
  enum class Status { answered, failed, no_executor };
  Status status = Status::failed;
  BloomCheckResult result;  // when answered
  std::string error;        // when failed
};

GpuCheckRun run_gpu_bloom_check(const GpuEngine& engine, std::span<const uint32_t> words,
                                std::span<const uint32_t> pairs, uint32_t m, uint32_t k);

}  // namespace morv
