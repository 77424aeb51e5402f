#include "lib/gpu_engine_slot.h"

namespace morv {

// No GPU back end is built yet: the slot holds no engine.
const GpuEngine* force_gpu_engine() {
  return nullptr;
}

}  // namespace morv
