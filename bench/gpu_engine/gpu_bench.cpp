// Times engine creation, then the GPU and the CPU Bloom check over one filter of 1M targets at
// 1k, 1M and 16M queries (half of them members), and prints the ratio. Each figure is the
// best of REPEATS runs (default 3).
//   VK_ICD_FILENAMES=/usr/lib/chromium/vk_swiftshader_icd.json build/morv-gpu-bench [REPEATS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gpu_engine/bloom_check.h"
#include "reconciler/bloom_filter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed milliseconds as a double, measured on the steady clock so that wall-clock adjustments
// during a run do not skew a figure.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Four 64-bit draws, each printed as 16 zero-padded lowercase hex digits, make a 64-character
// digest; the fixed seed below makes the same targets on every run.
std::string hex_digest(std::mt19937_64& rng) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += fmt::format("{:016x}", rng());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, and max lifts that or a negative count to one
  // run.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  // Each timing starts at a huge value so that the first run's time always becomes the minimum.
  double create_ms = 1e300;
  morv::GpuEngineCreation created;
  for (int r = 0; r < repeats; ++r) {
    const auto start = Clock::now();
    created = morv::create_gpu_engine();
    create_ms = std::min(create_ms, ms_since(start));
    // A failed creation ends the retries; created then holds that failure, which the check below
    // reports.
    if (!created.engine) break;
  }
  if (!created.engine) {
    fmt::print(stderr, "no GPU engine: {}\n", created.error);
    return 1;
  }
  fmt::print("adapter: {} ({})\nengine creation: {:.1f} ms\n", created.engine->adapter_name,
             created.engine->backend_name, create_ms);

  std::mt19937_64 rng(42);
  std::vector<morv::NativeFileMetadata> targets(1'000'000);
  for (size_t i = 0; i < targets.size(); ++i) targets[i].hash = hex_digest(rng);
  const morv::BloomFilter filter = morv::build_bloom_filter(morv::views_of(targets));

  fmt::print("{:>10} {:>12} {:>12} {:>10}\n", "queries", "gpu ms", "cpu ms", "cpu/gpu");
  // The sizes are 1,000, 1,048,576 and 16,777,216 queries.
  for (size_t n : {size_t{1000}, size_t{1} << 20, size_t{16} << 20}) {
    std::vector<uint32_t> pairs;
    // The hash pairs are stored flat as h1, h2, h1, h2…, so n queries take 2n words.
    pairs.reserve(2 * n);
    for (size_t q = 0; q < n; ++q) {
      // Even queries hash a real target, so they are members; odd ones are random pairs, almost
      // all absent. Past 1M queries, q % targets.size() wraps and reuses targets.
      const morv::BloomHashPair pair =
          q % 2 == 0
              ? morv::bloom_hash_pair(*targets[q % targets.size()].hash)
              : morv::BloomHashPair{static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())};
      pairs.push_back(pair.h1);
      pairs.push_back(pair.h2);
    }
    double gpu_ms = 1e300, cpu_ms = 1e300;
    for (int r = 0; r < repeats; ++r) {
      auto start = Clock::now();
      // The timer brackets the whole call, so the GPU figure covers everything run_gpu_bloom_check
      // does per query set.
      const morv::GpuCheckRun run = morv::run_gpu_bloom_check(*created.engine, filter.words, pairs,
                                                              filter.num_bits, filter.num_hashes);
      gpu_ms = std::min(gpu_ms, ms_since(start));
      if (run.status != morv::GpuCheckRun::Status::answered) {
        fmt::print(stderr, "GPU check failed: {}\n", run.error);
        return 1;
      }
      start = Clock::now();
      const morv::BloomCheckResult cpu =
          morv::cpu_bloom_check(filter.words, filter.num_bits, pairs);
      cpu_ms = std::min(cpu_ms, ms_since(start));
      // Every repeat checks the answers again; a mismatch stops the benchmark with status 1 before
      // any timing is printed.
      if (cpu.answers != run.result.answers) {
        fmt::print(stderr, "GPU and CPU answers differ at {} queries\n", n);
        return 1;
      }
    }
    // A ratio above 1 means the GPU check was faster.
    fmt::print("{:>10} {:>12.1f} {:>12.1f} {:>10.2f}\n", n, gpu_ms, cpu_ms, cpu_ms / gpu_ms);
  }
  return 0;
}
