#include "gpu_engine/bloom_check.h"

namespace morv {

// No GPU back end is built yet; callers fall back to the CPU check.
GpuCheckRun run_gpu_bloom_check(const GpuEngine&, std::span<const uint32_t>,
                                std::span<const uint32_t>, uint32_t, uint32_t) {
  GpuCheckRun run;
  run.status = GpuCheckRun::Status::failed;
  run.error = "GPU check not available in this build";
  return run;
}

}  // namespace morv
