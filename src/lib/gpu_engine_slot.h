// GPU_ENGINE: the process-wide engine, created by whichever user comes first.
#pragma once

#include "gpu_engine/gpu_engine.h"

namespace morv {

// Runs the once-only initialiser unless one has completed, waiting while another thread runs
// it. Returns the engine, or nullptr when the process has none.
const GpuEngine* force_gpu_engine();

}  // namespace morv
